// An RGB picture in memory and the few drawing operations the spectrum
// picture needs. Drawing outside the picture is clipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqrhost {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

class Raster {
public:
    Raster(int width, int height, Rgb background);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }  // rows top first, RGB
    Rgb at(int x, int y) const;

    void set(int x, int y, Rgb c);
    void fill(int x, int y, int w, int h, Rgb c);
    void line(int x0, int y0, int x1, int y1, Rgb c);
    // Text with its top-left corner at (x, y), in the 5x7 font.
    void text(int x, int y, const std::string& s, Rgb c, int scale = 1);
    // Text turned a quarter left (reading upwards), its top-left at (x, y).
    void textUp(int x, int y, const std::string& s, Rgb c, int scale = 1);

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace vqrhost
