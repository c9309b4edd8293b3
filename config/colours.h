// The colour schemes of the suite: six schemes of six colours each, chosen
// by USER_COLOR_TYPE=, scheme 4 derived from a base colour in Windows'
// hue/luminance/saturation model, scheme 6 from the CUSTOM_..._COLOR= keys.
#ifndef CHGMST_CONFIG_COLOURS_H_
#define CHGMST_CONFIG_COLOURS_H_

#include <cstdint>
#include <string_view>

namespace config {

struct Settings;

// Windows colour value: red + green * 256 + blue * 65536.
using Colour = std::uint32_t;

struct ColourScheme {
  Colour panel = 0, panel_to = 0, grid_band = 0, rept_menu = 0, rept_menu_to = 0,
         background = 0;
};

// Fills s.schemes and s.main_colours from the fixed tables and the settings.
void ComputeColourSchemes(Settings& s);
// "#rrggbb" to a colour value; 0 when malformed.
Colour ColourFromText(std::string_view text);
// The grid band colour of the scheme USER_COLOR_TYPE= (scheme 1 outside 1..6).
Colour BandColour(const Settings& s);
// Windows' hue/luminance/saturation model, each from 0 to 240.
struct Hls { int hue = 0, luminance = 0, saturation = 0; };
Hls RgbToHls(Colour c);
Colour HlsToRgb(const Hls& hls);

}  // namespace config

#endif  // CHGMST_CONFIG_COLOURS_H_
