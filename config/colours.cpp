// The colour schemes: fixed tables, the derived scheme 4 and the custom
// scheme 6, in Windows' hue/luminance/saturation model.
#include "config/colours.h"

#include <algorithm>

#include "config/settings.h"

namespace config {

namespace {
// Packs red into the low byte, green into the next, and blue into the third, so Rgb(1, 2, 3) is
// 0x030201.
constexpr Colour Rgb(int r, int g, int b) {
  return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16);
}
int Red(Colour c) { return c & 0xFF; }
int Green(Colour c) { return (c >> 8) & 0xFF; }
int Blue(Colour c) { return (c >> 16) & 0xFF; }

// Takes a hue that may lie up to one step of 240 outside 0..240, wraps it once, and builds a
// channel from the two intermediate values in Windows' 0..240 scale. The result is rescaled to
// 0..255 with rounding.
int HueToChannel(int hue, int mid1, int mid2) {
  if (hue > 240) hue -= 240;
  else if (hue < 0) hue += 240;
  int v;
  // Hues above 160 give the low value, 40..120 give the high value, and the other two stretches
  // ramp linearly between them over 40 hue steps; the +20 rounds the division by 40.
  if (hue > 160) v = mid1;
  else if (hue > 120) v = ((160 - hue) * (mid2 - mid1) + 20) / 40 + mid1;
  else if (hue > 40) v = mid2;
  else v = (hue * (mid2 - mid1) + 20) / 40 + mid1;
  // For example, v = 240 gives (61200 + 120) / 240 = 255.
  return (v * 255 + 120) / 240;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Indexed by scheme number minus one. Entries 3 and 5 are left empty here because
// ComputeColourSchemes overwrites them; the field order is panel, panel_to, grid_band, rept_menu,
// rept_menu_to, background.
constexpr ColourScheme kFixedSchemes[6] = {
    {Rgb(232, 238, 245), Rgb(176, 196, 218), Rgb(232, 238, 245), Rgb(68, 110, 154),
     Rgb(115, 152, 192), Rgb(123, 158, 195)},
    {Rgb(231, 235, 244), Rgb(178, 189, 218), Rgb(231, 235, 244), Rgb(72, 95, 152),
     Rgb(112, 133, 186), Rgb(133, 150, 197)},
    {Rgb(227, 235, 237), Rgb(181, 203, 211), Rgb(227, 235, 237), Rgb(75, 115, 130),
     Rgb(136, 173, 185), Rgb(129, 168, 182)},
    {},  // derived
    {Rgb(245, 234, 241), Rgb(224, 185, 207), Rgb(246, 237, 243), Rgb(178, 84, 136),
     Rgb(207, 149, 181), Rgb(209, 152, 183)},
    {},  // custom
};

// Keeps the base hue, replaces the luminance, and shifts the saturation, clamped to 0..240, before
// converting back to RGB.
Colour WithLuminance(Hls base, int luminance, int saturation_change = 0) {
  base.luminance = luminance;
  base.saturation = std::clamp(base.saturation + saturation_change, 0, 240);
  return HlsToRgb(base);
}
}  // namespace

// Needs exactly '#' and six hex digits, in either case; anything else gives 0, which is also
// black.
Colour ColourFromText(std::string_view t) {
  if (t.size() != 7 || t[0] != '#') return 0;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = Hex(t[i + 1])) < 0) return 0;
  return Rgb(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
}

// Maps each channel to Windows' 0..240 scale with rounding. For white, (510 * 240 + 255) / 510
// gives a luminance of 240.
Hls RgbToHls(Colour c) {
  const int r = Red(c), g = Green(c), b = Blue(c);
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  Hls out;
  out.luminance = ((mx + mn) * 240 + 255) / 510;
  // A grey has no hue, so it is given 160 with zero saturation.
  if (mx == mn) {
    out.hue = 160;
    out.saturation = 0;
    return out;
  }
  const int delta = mx - mn;
  // The denominator depends on whether the colour is on the dark or the light side of 120; the
  // half-denominator term rounds the result.
  if (out.luminance <= 120)
    out.saturation = ((mx + mn) / 2 + delta * 240) / (mx + mn);
  else
    out.saturation = ((510 - mx - mn) / 2 + delta * 240) / (510 - mx - mn);
  // Each channel's distance from the maximum, scaled to 0..40 hue steps with rounding; they are
  // combined below according to which channel is largest.
  const int rn = (delta / 2 + (mx - r) * 40) / delta;
  const int gn = (delta / 2 + (mx - g) * 40) / delta;
  const int bn = (delta / 2 + (mx - b) * 40) / delta;
  int hue;
  if (r == mx) hue = bn - gn;
  else if (g == mx) hue = 80 + rn - bn;
  else hue = 160 + gn - rn;
  // Folds the hue back into 0..240 once.
  if (hue < 0) hue += 240;
  else if (hue > 240) hue -= 240;
  out.hue = hue;
  return out;
}

Colour HlsToRgb(const Hls& hls) {
  const int l = hls.luminance, s = hls.saturation;
  if (s == 0) {
    // Grey: luminance 240 gives 240 * 255 / 240 = 255 in each channel.
    const int v = l * 255 / 240;
    return Rgb(v, v, v);
  }
  // The high intermediate value, with separate formulas for the dark and light halves; mid1
  // mirrors it around the luminance.
  const int mid2 = l > 120 ? s + l - (s * l + 120) / 240 : ((s + 240) * l + 120) / 240;
  const int mid1 = l * 2 - mid2;
  // Red and blue sit 80 hue steps, a third of the circle, on either side of green.
  return Rgb(std::clamp(HueToChannel(hls.hue + 80, mid1, mid2), 0, 255),
             std::clamp(HueToChannel(hls.hue, mid1, mid2), 0, 255),
             std::clamp(HueToChannel(hls.hue - 80, mid1, mid2), 0, 255));
}

void ComputeColourSchemes(Settings& s) {
  // The copy also fills entries 3 and 5 with zeros, and the next steps then overwrite them.
  for (int i = 0; i < 6; ++i) s.schemes[i] = kFixedSchemes[i];

  const Hls base = RgbToHls(ColourFromText("#b8b8a0"));
  // Rescales a value from 0..359 to 0..240 after subtracting 5, so lum(332) = 327 * 240 / 359 =
  // 218 with integer division.
  auto lum = [](int b) { return (b - 5) * 240 / 359; };
  ColourScheme& d = s.schemes[3];
  d.panel = WithLuminance(base, lum(332));
  d.panel_to = WithLuminance(base, lum(277));
  d.grid_band = WithLuminance(base, lum(332));
  // The saturation changes are 480 / 359 = 1 here and -(3600 / 359) = -10 on the next line.
  d.rept_menu = WithLuminance(base, lum(165), 2 * 240 / 359);
  d.rept_menu_to = WithLuminance(base, lum(193), -(15 * 240 / 359));
  d.background = WithLuminance(base, lum(224));

  auto as_colour = [](int v) { return static_cast<Colour>(v); };
  // Scheme 6 takes the CUSTOM_..._COLOR= integers as they are, without range checks.
  s.schemes[5] = {as_colour(s.custom_panel_color),     as_colour(s.custom_panel_color_to),
                  as_colour(s.custom_grid_color),      as_colour(s.custom_rept_menu_color),
                  as_colour(s.custom_rept_menu_color_to), as_colour(s.custom_background_color)};

  static const char* const kMainBases[5] = {"#80a0c0", "#99b4d1", "#b0c4de", "#4c7eb1", "#6082B6"};
  // A value outside 1..5 picks the second base, "#99b4d1".
  const int pick = (s.default_main_color >= 1 && s.default_main_color <= 5) ? s.default_main_color : 2;
  const Hls main = RgbToHls(ColourFromText(kMainBases[pick - 1]));
  // Entry 0 gets luminance 49440 / 359 = 137; entries 1 to 3 get 43200 / 359 = 120.
  s.main_colours[0] = WithLuminance(main, 206 * 240 / 359);
  for (int i = 1; i < 4; ++i) s.main_colours[i] = WithLuminance(main, 180 * 240 / 359);
}

Colour BandColour(const Settings& s) {
  // A type outside 1..6 falls back to scheme 1.
  const int t = (s.user_color_type >= 1 && s.user_color_type <= 6) ? s.user_color_type : 1;
  return s.schemes[t - 1].grid_band;
}

}  // namespace config
