#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "skin/SkinPixels.h"

namespace lumo {
namespace {

PixelImage Filled(int width, int height, std::uint32_t pixel) {
    return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), pixel)};
}

std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

int Channel(std::uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

TEST(Resample, KeepsAFlatColourInEveryDirection) {
    const std::uint32_t pink = Argb(255, 250, 180, 200);
    for (auto [w, h] : {std::pair{7, 5}, std::pair{30, 30}, std::pair{13, 40}, std::pair{1, 1}}) {
        const PixelImage out = Resample(Filled(24, 24, pink), 0, 0, 24, 24, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (std::uint32_t p : out.pixels) {
            EXPECT_EQ(p, pink);
        }
    }
}

TEST(Resample, ShrinkingAveragesTheCoveredArea) {
    // Columns alternate black and white: halving gives the mean grey, not one of the two.
    PixelImage stripes = Filled(8, 2, Argb(255, 0, 0, 0));
    for (int y = 0; y < 2; ++y) {
        for (int x = 1; x < 8; x += 2) {
            stripes.pixels[static_cast<std::size_t>(y * 8 + x)] = Argb(255, 255, 255, 255);
        }
    }
    const PixelImage out = Resample(stripes, 0, 0, 8, 2, 4, 1);
    for (std::uint32_t p : out.pixels) {
        EXPECT_NEAR(Channel(p, 16), 128, 1);
        EXPECT_EQ(Channel(p, 24), 255);
    }
}

TEST(Resample, TransparentNeighboursLeaveNoDarkFringe) {
    // Opaque red next to fully transparent (premultiplied zero): the blend is half-transparent red, whose
    // colour un-premultiplied is still pure red.
    PixelImage edge = Filled(2, 1, 0);
    edge.pixels[0] = Argb(255, 255, 0, 0);
    const PixelImage out = Resample(edge, 0, 0, 2, 1, 1, 1);
    const std::uint32_t p = out.pixels[0];
    EXPECT_NEAR(Channel(p, 24), 128, 1);
    EXPECT_EQ(Channel(p, 16), Channel(p, 24));
    EXPECT_EQ(Channel(p, 8), 0);
}

TEST(ScaleToCover, FillsTheTargetAndCropsTheLongSideEvenly) {
    // A tall picture, top half red and bottom half blue, into a square: the middle is kept.
    PixelImage tall = Filled(10, 40, Argb(255, 255, 0, 0));
    for (std::size_t i = 200; i < 400; ++i) {
        tall.pixels[i] = Argb(255, 0, 0, 255);
    }
    const PixelImage out = ScaleToCover(tall, 10, 10);
    ASSERT_EQ(out.width, 10);
    ASSERT_EQ(out.height, 10);
    EXPECT_EQ(out.At(5, 0), Argb(255, 255, 0, 0));
    EXPECT_EQ(out.At(5, 9), Argb(255, 0, 0, 255));
}

TEST(ScaleToFit, KeepsTheAspectRatio) {
    const PixelImage out = ScaleToFit(Filled(332, 140, Argb(255, 1, 2, 3)), 160, 56);
    EXPECT_EQ(out.height, 56);
    EXPECT_EQ(out.width, 133);
}

TEST(DrawOver, BlendsByAlphaAndClipsAtTheEdges) {
    PixelImage target = Filled(4, 4, Argb(255, 0, 0, 200));
    PixelImage source = Filled(3, 3, Argb(128, 128, 0, 0));  // half-covering red, premultiplied
    source.pixels[0] = 0;                                    // one fully transparent pixel
    DrawOver(target, source, 2, 2, ButtonLook::kNormal);
    EXPECT_EQ(target.At(2, 2), Argb(255, 0, 0, 200));  // transparent: untouched
    const std::uint32_t blended = target.At(3, 3);
    EXPECT_EQ(Channel(blended, 24), 255);
    EXPECT_EQ(Channel(blended, 16), 128);
    EXPECT_NEAR(Channel(blended, 0), 100, 1);
    EXPECT_EQ(target.At(1, 1), Argb(255, 0, 0, 200));  // outside the source
}

TEST(DrawOver, HoverLiftsAndPressedDarkens) {
    const std::uint32_t face = Argb(255, 200, 100, 50);
    PixelImage normal = Filled(1, 1, 0);
    PixelImage hover = Filled(1, 1, 0);
    PixelImage pressed = Filled(1, 1, 0);
    DrawOver(normal, Filled(1, 1, face), 0, 0, ButtonLook::kNormal);
    DrawOver(hover, Filled(1, 1, face), 0, 0, ButtonLook::kHover);
    DrawOver(pressed, Filled(1, 1, face), 0, 0, ButtonLook::kPressed);
    for (int shift : {0, 8, 16}) {
        EXPECT_GT(Channel(hover.pixels[0], shift), Channel(normal.pixels[0], shift));
        EXPECT_LT(Channel(pressed.pixels[0], shift), Channel(normal.pixels[0], shift));
        // Gentle: a small step, not a different colour.
        EXPECT_LT(std::abs(Channel(hover.pixels[0], shift) - Channel(normal.pixels[0], shift)), 40);
    }
}

constexpr FocusRingStyle kRing{2.0, 2.0, 3.0, Colour{210, 40, 110, 255}};

// The ring's strength at a point given in the shape's own coordinates.
int RingAlpha(const PixelImage& ring, int margin, double x, double y) {
    return Channel(ring.At(static_cast<int>(std::floor(x)) + margin, static_cast<int>(std::floor(y)) + margin), 24);
}

TEST(FocusRing, LiesAtItsDistanceAllRoundTheOutline) {
    // A disc of radius 20 centred at (20, 20), and a square 10..30: along each direction from the centre,
    // the ring is clear inside the outline and in the gap, solid at gap + width / 2, and gone beyond its soft
    // edge.
    PixelImage square = Filled(40, 40, 0);
    for (int y = 10; y < 30; ++y) {
        for (int x = 10; x < 30; ++x) {
            square.pixels[static_cast<std::size_t>(y * 40 + x)] = Argb(255, 255, 255, 255);
        }
    }
    const struct {
        const char* what;
        PixelImage shape;
        double reach;  // outline's distance from the centre along a direction, by angle
        bool round;
    } shapes[] = {{"disc", RoundedRectShape(40, 40, 20.0), 20.0, true}, {"square", square, 10.0, false}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        int margin = 0;
        const PixelImage ring = FocusRing(s.shape, kRing, margin);
        ASSERT_EQ(ring.width, 40 + 2 * margin);
        ASSERT_GE(margin, 8);
        const int directions = s.round ? 16 : 4;
        for (int i = 0; i < directions; ++i) {
            const double angle = 2.0 * 3.14159265358979 * i / directions;
            const double dx = std::cos(angle);
            const double dy = std::sin(angle);
            auto at = [&](double distance) {
                const double r = s.reach + distance;
                return RingAlpha(ring, margin, 20.0 + dx * r, 20.0 + dy * r);
            };
            EXPECT_EQ(at(-3.0), 0) << "inside, direction " << i;
            EXPECT_LE(at(0.8), 10) << "in the gap, direction " << i;
            EXPECT_GE(at(3.0), 240) << "on the ring, direction " << i;
            EXPECT_EQ(at(7.5), 0) << "beyond it, direction " << i;
        }
    }
}

TEST(FocusRing, FollowsThePictureNotItsFaintShadow) {
    // A face with a soft shadow (alpha 60) four pixels deep around it: the ring hugs the face.
    PixelImage shadowed = Filled(40, 40, Argb(60, 0, 0, 0));
    PixelImage plain = Filled(40, 40, 0);
    for (int y = 10; y < 30; ++y) {
        for (int x = 10; x < 30; ++x) {
            shadowed.pixels[static_cast<std::size_t>(y * 40 + x)] = Argb(255, 255, 255, 255);
            plain.pixels[static_cast<std::size_t>(y * 40 + x)] = Argb(255, 255, 255, 255);
        }
    }
    int margin = 0;
    int plainMargin = 0;
    const PixelImage ring = FocusRing(shadowed, kRing, margin);
    const PixelImage reference = FocusRing(plain, kRing, plainMargin);
    ASSERT_EQ(margin, plainMargin);
    EXPECT_EQ(ring.pixels, reference.pixels);
}

TEST(OpaqueAt, TakesOnlyThePictureWhereItIsOpaqueEnough) {
    // A 4x3 picture: clear on the left column, faint (alpha 63) in the second, at the threshold (64) in the
    // third, opaque in the last.
    PixelImage picture = Filled(4, 3, 0);
    for (int y = 0; y < 3; ++y) {
        picture.pixels[static_cast<std::size_t>(y * 4 + 1)] = Argb(63, 63, 0, 0);
        picture.pixels[static_cast<std::size_t>(y * 4 + 2)] = Argb(64, 64, 0, 0);
        picture.pixels[static_cast<std::size_t>(y * 4 + 3)] = Argb(255, 255, 0, 0);
    }
    const struct {
        int x;
        int y;
        bool hit;
    } cases[] = {
        {0, 1, false}, {1, 1, false}, {2, 1, true},   {3, 1, true},   {3, 0, true}, {3, 2, true},
        {4, 1, false}, {3, 3, false}, {-1, 1, false}, {3, -1, false}, {2, 2, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpaqueAt(picture, c.x, c.y, 64), c.hit) << c.x << ", " << c.y;
    }
    EXPECT_FALSE(OpaqueAt(PixelImage{}, 0, 0, 1));
}

}  // namespace
}  // namespace lumo
