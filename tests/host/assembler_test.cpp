// SPDX-License-Identifier: MIT
// From blocks to outputs: marker samples found across a block boundary,
// left out or annotated, gaps where blocks were dropped, and the limit.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/sample_assembler.h"
#include "tests/extio_client/temp_dir.h"
#include "tests/host/riff_chunks.h"

namespace vqrhost::testing {
using extio_client::testing::TempDir;
namespace {

using nlohmann::json;

constexpr std::size_t N = 8;  // samples per block here

// Block b holds samples 100 b + j (as I) with the given flags.
IqBlock block(int b, std::vector<std::size_t> flagged = {}, std::uint64_t droppedBefore = 0) {
    IqBlock k;
    k.buffer.resize(2 * N);
    k.markers.assign(N, 0);
    for (std::size_t j = 0; j < N; ++j) k.iq()[2 * j] = static_cast<float>(100 * b + static_cast<int>(j));
    for (std::size_t j : flagged) k.markers[j] = 1;
    k.droppedBefore = droppedBefore;
    return k;
}

struct Written {
    std::vector<float> i;  // the I of every sample in the file
    json meta;
};

Written capture(const std::vector<IqBlock>& blocks, bool leaveOut, std::optional<std::uint64_t> limit = {}) {
    TempDir dir;
    CaptureInfo info;
    info.sampleRate = 6'144'000;
    CaptureOutputs outputs;
    outputs.open({{dir.file("c.sigmf"), FileFormat::Sigmf, SampleType::Cf32}}, info);
    SampleAssembler a(outputs, 4, leaveOut, limit);
    for (const auto& b : blocks) {
        if (a.full()) break;
        a.take(b, N);
    }
    a.flush();
    outputs.finish();
    Written w;
    auto data = readFile(dir.file("c.sigmf-data"));
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) w.i.push_back(std::bit_cast<float>(le32(data, k)));
    w.meta = json::parse(std::ifstream(dir.file("c.sigmf-meta")));
    return w;
}

// The marked sample 101 (file sample 9) follows a run of four: 5, 6, 7 of
// block 0 and 100.
TEST(SampleAssembler, AMarkerRunAcrossBlocksIsFoundWhole) {
    const std::vector<IqBlock> blocks = {block(0), block(1, {1}), block(2)};
    Written kept = capture(blocks, false);
    ASSERT_EQ(kept.i.size(), 24u);
    const json& notes = kept.meta["annotations"];
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]["core:label"], "not signal");
    EXPECT_EQ(notes[0]["core:sample_start"], 5);
    EXPECT_EQ(notes[0]["core:sample_count"], 4);
    EXPECT_EQ(notes[1]["core:label"], "marker");
    EXPECT_EQ(notes[1]["core:sample_start"], 9);

    Written out = capture(blocks, true);
    ASSERT_EQ(out.i.size(), 20u);
    EXPECT_EQ(out.i[4], 4.0f);
    EXPECT_EQ(out.i[5], 101.0f);  // the marked sample follows sample 4
    ASSERT_EQ(out.meta["captures"].size(), 2u);
    EXPECT_EQ(out.meta["captures"][1]["core:sample_start"], 5);
    EXPECT_EQ(out.meta["captures"][1]["core:global_index"], 9);
    EXPECT_EQ(out.meta["annotations"][0]["core:label"], "markers left out");
}

TEST(SampleAssembler, DroppedBlocksStartASegmentAndTheLimitHolds) {
    Written w = capture({block(0), block(1), block(4, {}, 2), block(5)}, false, 20);
    ASSERT_EQ(w.i.size(), 20u);
    EXPECT_EQ(w.i[15], 107.0f);
    EXPECT_EQ(w.i[16], 400.0f);
    ASSERT_EQ(w.meta["captures"].size(), 2u);
    EXPECT_EQ(w.meta["captures"][1]["core:sample_start"], 16);
    EXPECT_EQ(w.meta["captures"][1]["core:global_index"], 16 + 2 * N);
    EXPECT_EQ(w.meta["annotations"][0]["core:label"], "dropped");
}

}  // namespace
}  // namespace vqrhost::testing
