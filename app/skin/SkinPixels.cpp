#include "skin/SkinPixels.h"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

// For each target pixel along one axis: the source pixels it draws on and their weights (summing to 1).
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> index;
    std::vector<float> weight;
};

Taps MakeTaps(int sourceSize, double start, double length, int targetSize) {
    Taps taps;
    taps.first.resize(static_cast<std::size_t>(targetSize));
    taps.count.resize(static_cast<std::size_t>(targetSize));
    const double step = length / targetSize;
    auto clampIndex = [sourceSize](long long i) {
        return static_cast<int>(std::clamp<long long>(i, 0, sourceSize - 1));
    };
    for (int t = 0; t < targetSize; ++t) {
        taps.first[static_cast<std::size_t>(t)] = static_cast<int>(taps.index.size());
        const double a = start + t * step;
        const double b = a + step;
        double sum = 0.0;
        const std::size_t begin = taps.weight.size();
        if (step >= 1.0) {
            // Shrinking: each source pixel counts by how much of it the target pixel covers.
            for (long long i = static_cast<long long>(std::floor(a)); static_cast<double>(i) < b; ++i) {
                const double w = std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i));
                if (w <= 0.0) {
                    continue;
                }
                taps.index.push_back(clampIndex(i));
                taps.weight.push_back(static_cast<float>(w));
                sum += w;
            }
        } else {
            // Growing: linear interpolation between the two nearest source pixel centres.
            const double centre = (a + b) / 2.0 - 0.5;
            const long long i = static_cast<long long>(std::floor(centre));
            const double f = centre - static_cast<double>(i);
            taps.index.push_back(clampIndex(i));
            taps.weight.push_back(static_cast<float>(1.0 - f));
            taps.index.push_back(clampIndex(i + 1));
            taps.weight.push_back(static_cast<float>(f));
            sum = 1.0;
        }
        for (std::size_t k = begin; k < taps.weight.size(); ++k) {
            taps.weight[k] = static_cast<float>(taps.weight[k] / sum);
        }
        taps.count[static_cast<std::size_t>(t)] = static_cast<int>(taps.weight.size() - begin);
    }
    return taps;
}

std::uint32_t PackPremultiplied(float b, float g, float r, float a) noexcept {
    auto channel = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    const std::uint32_t alpha = channel(a);
    // Rounding may lift a colour a hair above its alpha; premultiplied colour never exceeds it.
    const std::uint32_t blue = std::min(channel(b), alpha);
    const std::uint32_t green = std::min(channel(g), alpha);
    const std::uint32_t red = std::min(channel(r), alpha);
    return (alpha << 24) | (red << 16) | (green << 8) | blue;
}

}  // namespace

PixelImage Resample(const PixelImage& source, double sourceX, double sourceY, double sourceWidth, double sourceHeight,
                    int targetWidth, int targetHeight) {
    PixelImage out;
    if (source.Empty() || targetWidth <= 0 || targetHeight <= 0 || sourceWidth <= 0.0 || sourceHeight <= 0.0) {
        return out;
    }
    const Taps across = MakeTaps(source.width, sourceX, sourceWidth, targetWidth);
    const Taps down = MakeTaps(source.height, sourceY, sourceHeight, targetHeight);

    // Only the source rows some target row draws on go through the horizontal pass.
    const int rowFirst = *std::min_element(down.index.begin(), down.index.end());
    const int rowLast = *std::max_element(down.index.begin(), down.index.end());
    const int rows = rowLast - rowFirst + 1;
    std::vector<float> wide(static_cast<std::size_t>(rows) * static_cast<std::size_t>(targetWidth) * 4);
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* in =
            &source.pixels[static_cast<std::size_t>(y + rowFirst) * static_cast<std::size_t>(source.width)];
        float* row = &wide[static_cast<std::size_t>(y) * static_cast<std::size_t>(targetWidth) * 4];
        for (int x = 0; x < targetWidth; ++x) {
            float b = 0, g = 0, r = 0, a = 0;
            const int first = across.first[static_cast<std::size_t>(x)];
            const int count = across.count[static_cast<std::size_t>(x)];
            for (int k = first; k < first + count; ++k) {
                const std::uint32_t p = in[across.index[static_cast<std::size_t>(k)]];
                const float w = across.weight[static_cast<std::size_t>(k)];
                b += w * static_cast<float>(p & 0xFF);
                g += w * static_cast<float>((p >> 8) & 0xFF);
                r += w * static_cast<float>((p >> 16) & 0xFF);
                a += w * static_cast<float>(p >> 24);
            }
            float* o = row + static_cast<std::size_t>(x) * 4;
            o[0] = b;
            o[1] = g;
            o[2] = r;
            o[3] = a;
        }
    }

    out.width = targetWidth;
    out.height = targetHeight;
    out.pixels.resize(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
    for (int y = 0; y < targetHeight; ++y) {
        const int first = down.first[static_cast<std::size_t>(y)];
        const int count = down.count[static_cast<std::size_t>(y)];
        std::uint32_t* o = &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(targetWidth)];
        for (int x = 0; x < targetWidth; ++x) {
            float b = 0, g = 0, r = 0, a = 0;
            for (int k = first; k < first + count; ++k) {
                const int sourceRow = down.index[static_cast<std::size_t>(k)] - rowFirst;
                const float* p = &wide[(static_cast<std::size_t>(sourceRow) * static_cast<std::size_t>(targetWidth) +
                                        static_cast<std::size_t>(x)) *
                                       4];
                const float w = down.weight[static_cast<std::size_t>(k)];
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
                a += w * p[3];
            }
            o[x] = PackPremultiplied(b, g, r, a);
        }
    }
    return out;
}

PixelImage ScaleToCover(const PixelImage& source, int targetWidth, int targetHeight) {
    if (source.Empty() || targetWidth <= 0 || targetHeight <= 0) {
        return {};
    }
    const double scale =
        std::max(static_cast<double>(targetWidth) / source.width, static_cast<double>(targetHeight) / source.height);
    const double usedWidth = targetWidth / scale;
    const double usedHeight = targetHeight / scale;
    return Resample(source, (source.width - usedWidth) / 2.0, (source.height - usedHeight) / 2.0, usedWidth, usedHeight,
                    targetWidth, targetHeight);
}

PixelImage ScaleToFit(const PixelImage& source, int targetWidth, int targetHeight) {
    if (source.Empty() || targetWidth <= 0 || targetHeight <= 0) {
        return {};
    }
    const double scale =
        std::min(static_cast<double>(targetWidth) / source.width, static_cast<double>(targetHeight) / source.height);
    const int width = std::max(1, static_cast<int>(std::lround(source.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(source.height * scale)));
    return Resample(source, 0.0, 0.0, source.width, source.height, width, height);
}

namespace {

inline std::uint32_t MulDiv255(std::uint32_t value, std::uint32_t factor) noexcept {
    const std::uint32_t t = value * factor + 128;
    return (t + (t >> 8)) >> 8;
}

inline std::uint32_t ApplyLook(std::uint32_t pixel, ButtonLook look) noexcept {
    if (look == ButtonLook::kNormal) {
        return pixel;
    }
    if (look == ButtonLook::kDisabled) {
        // Premultiplied: scaling every channel alike fades the pixel toward transparent.
        std::uint32_t faded = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            faded |= MulDiv255((pixel >> shift) & 0xFF, 140) << shift;
        }
        return faded;
    }
    const std::uint32_t a = pixel >> 24;
    std::uint32_t channels[3] = {pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF};
    for (std::uint32_t& c : channels) {
        if (look == ButtonLook::kHover) {
            c += MulDiv255(a - c, 36);  // about 14 % of the way to white
        } else {
            c = MulDiv255(c, 215);  // about 16 % darker
        }
    }
    return (a << 24) | (channels[2] << 16) | (channels[1] << 8) | channels[0];
}

}  // namespace

void DrawOver(PixelImage& target, const PixelImage& source, int x, int y, ButtonLook look) noexcept {
    const int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = std::min(target.width, x + source.width);
    const int y1 = std::min(target.height, y + source.height);
    for (int ty = y0; ty < y1; ++ty) {
        std::uint32_t* out = &target.pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(target.width)];
        const std::uint32_t* in =
            &source.pixels[static_cast<std::size_t>(ty - y) * static_cast<std::size_t>(source.width)];
        for (int tx = x0; tx < x1; ++tx) {
            const std::uint32_t s = ApplyLook(in[tx - x], look);
            const std::uint32_t sa = s >> 24;
            if (sa == 0) {
                continue;
            }
            if (sa == 255) {
                out[tx] = s;
                continue;
            }
            const std::uint32_t d = out[tx];
            const std::uint32_t keep = 255 - sa;
            std::uint32_t result = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t channel = ((s >> shift) & 0xFF) + MulDiv255((d >> shift) & 0xFF, keep);
                result |= std::min<std::uint32_t>(channel, 255) << shift;
            }
            out[tx] = result;
        }
    }
}

std::uint32_t Premultiplied(Colour colour, double coverage) noexcept {
    const double a = colour.a * coverage;
    auto channel = [a](std::uint8_t c) { return static_cast<std::uint32_t>(std::lround(c * a / 255.0)); };
    return (static_cast<std::uint32_t>(std::lround(a)) << 24) | (channel(colour.r) << 16) | (channel(colour.g) << 8) |
           channel(colour.b);
}

void FillRoundedRect(PixelImage& target, const PixelRect& rect, double radius, Colour colour) noexcept {
    const double halfWidth = (rect.right - rect.left) / 2.0;
    const double halfHeight = (rect.bottom - rect.top) / 2.0;
    const double centreX = rect.left + halfWidth;
    const double centreY = rect.top + halfHeight;
    radius = std::min({radius, halfWidth, halfHeight});
    const int x0 = std::max<int>(0, rect.left);
    const int y0 = std::max<int>(0, rect.top);
    const int x1 = std::min<int>(target.width, rect.right);
    const int y1 = std::min<int>(target.height, rect.bottom);
    PixelImage dot{1, 1, {0}};
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Signed distance from the pixel centre to the rounded outline: coverage fades over one pixel.
            const double qx = std::abs(x + 0.5 - centreX) - (halfWidth - radius);
            const double qy = std::abs(y + 0.5 - centreY) - (halfHeight - radius);
            const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0);
            const double coverage = std::clamp(radius - outside + 0.5, 0.0, 1.0);
            if (coverage <= 0.0) {
                continue;
            }
            dot.pixels[0] = Premultiplied(colour, coverage);
            DrawOver(target, dot, x, y, ButtonLook::kNormal);
        }
    }
}

PixelImage FocusRing(const PixelImage& shape, const FocusRingStyle& style, int& margin) {
    margin = static_cast<int>(std::ceil(style.gap + style.width + style.softness)) + 1;
    PixelImage ring;
    if (shape.Empty()) {
        return ring;
    }
    ring.width = shape.width + 2 * margin;
    ring.height = shape.height + 2 * margin;
    ring.pixels.assign(static_cast<std::size_t>(ring.width) * static_cast<std::size_t>(ring.height), 0);

    // How much of each shape pixel lies inside the outline, sharpened about the half-alpha level so that
    // a faint shadow around a picture does not count, while anti-aliased edges keep their smoothness.
    auto coverage = [&shape](int x, int y) {
        if (x < 0 || y < 0 || x >= shape.width || y >= shape.height) {
            return 0.0;
        }
        return std::clamp(2.0 * shape.AlphaAt(x, y) / 255.0 - 0.5, 0.0, 1.0);
    };
    struct Offset {
        int dx;
        int dy;
        double distance;
    };
    std::vector<Offset> offsets;
    for (int dy = -margin; dy <= margin; ++dy) {
        for (int dx = -margin; dx <= margin; ++dx) {
            const double d = std::hypot(dx, dy);
            if (d <= margin) {
                offsets.push_back({dx, dy, d});
            }
        }
    }
    std::sort(offsets.begin(), offsets.end(), [](const Offset& a, const Offset& b) { return a.distance < b.distance; });

    const double solidFrom = style.gap;
    const double solidTo = style.gap + style.width;
    for (int y = 0; y < ring.height; ++y) {
        for (int x = 0; x < ring.width; ++x) {
            const int sx = x - margin;
            const int sy = y - margin;
            if (coverage(sx, sy) >= 1.0) {
                continue;
            }
            // Distance to the outline: a pixel covered by c has it about c - 1/2 beyond its centre. The
            // nearest neighbours come first; none more than a pixel farther can come closer.
            double distance = -1.0;
            for (const Offset& o : offsets) {
                if (distance >= 0.0 && o.distance > distance + 1.0) {
                    break;
                }
                const double c = coverage(sx + o.dx, sy + o.dy);
                if (c > 0.0) {
                    const double d = std::max(0.0, o.distance + 0.5 - c);
                    distance = distance < 0.0 ? d : std::min(distance, d);
                }
            }
            if (distance < 0.0) {
                continue;  // farther than the ring reaches
            }
            // One pixel of anti-aliasing on the inner edge, a smooth fall-off on the outer one.
            double strength = std::clamp(distance - solidFrom + 0.5, 0.0, 1.0);
            if (distance > solidTo) {
                const double t = std::clamp((distance - solidTo) / std::max(style.softness, 0.5), 0.0, 1.0);
                strength *= (1.0 - t) * (1.0 - t);
            }
            if (strength > 0.0) {
                ring.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(ring.width) +
                            static_cast<std::size_t>(x)] = Premultiplied(style.colour, strength);
            }
        }
    }
    return ring;
}

PixelImage RoundedRectShape(int width, int height, double radius) {
    PixelImage shape;
    if (width <= 0 || height <= 0) {
        return shape;
    }
    shape.width = width;
    shape.height = height;
    shape.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    FillRoundedRect(shape, PixelRect{0, 0, width, height}, radius, Colour{255, 255, 255, 255});
    return shape;
}

bool OpaqueAt(const PixelImage& picture, int x, int y, std::uint8_t minAlpha) noexcept {
    return x >= 0 && y >= 0 && x < picture.width && y < picture.height && picture.AlphaAt(x, y) >= minAlpha;
}

}  // namespace lumo
