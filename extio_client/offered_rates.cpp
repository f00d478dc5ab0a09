// SPDX-License-Identifier: MIT
#include "extio_client/offered_rates.h"

#include "dsp/rates.h"

namespace extio_client {

std::string offeredRatesText() {
    std::string text;
    const auto rates = vqrdsp::offeredRates();
    for (std::size_t k = 0; k < rates.size(); ++k) {
        if (!text.empty()) text += ", ";
        text += std::to_string(rates[k].outputRate);
        // The size test comes first, so rates[k + 1] is not read past the end. Naming each band
        // once relies on its rates being adjacent in the list.
        const bool lastOfBand = k + 1 == rates.size() || rates[k + 1].bandA != rates[k].bandA;
        if (lastOfBand) text += rates[k].bandA ? " (band A)" : " (band B)";
    }
    return text;
}

}  // namespace extio_client
