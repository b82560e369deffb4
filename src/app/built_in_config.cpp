/*
 * Turns the built-in JSON text into the typed record the program starts from, and supplies a
 * window icon drawn at compile time. build_generated_context parses the settings, reads the
 * package section from the same text, and joins both with the icon and the assets. Required keys
 * are read with at(), which throws when one is missing, while optional ones fall back to a
 * default. Version and address texts are split by small parsers that throw on malformed input and
 * quote the whole text.
 */
#include "app/built_in_config.hpp"

#include <charconv>
#include <stdexcept>

#include "core/json.hpp"

namespace qm {
namespace {

constexpr int kIconSize = 32;

// A square with softened corners shaded from violet to blue, holding a two-by-two grid of
// outlined squares; computed by the compiler so the pixels sit in read-only data.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_window_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  constexpr int radius = 7;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // The pixel is clamped to the inner square 7 to 24 (32 - 1 - 7 = 24), giving the nearest
      // point from which the corner's radius is measured. Inside that square the distance is 0.
      const int cx = x < radius ? radius : (x > kIconSize - 1 - radius ? kIconSize - 1 - radius : x);
      const int cy = y < radius ? radius : (y > kIconSize - 1 - radius ? kIconSize - 1 - radius : y);
      const int dx = x - cx, dy = y - cy;
      const int d2 = dx * dx + dy * dy;
      // Squared distances avoid a root: up to 36 is opaque, up to 49 partly clear, beyond that
      // clear. Corner (0, 0) is 7 away both ways, 98, so clear; (16, 0) has 49, so the straight
      // borders also get the softer outer line.
      std::uint8_t alpha = d2 <= (radius - 1) * (radius - 1) ? 255 : (d2 <= radius * radius ? 140 : 0);
      const int t = x + y;  // 0 .. 62
      // Multiplying before dividing keeps the steps fine. At t = 31 red is 124 + (-87 * 31) / 62 =
      // 124 - 43 = 81; the sums are signed, so a channel may fall as well as rise.
      std::uint8_t r = static_cast<std::uint8_t>(124 + (37 - 124) * t / 62);
      std::uint8_t g = static_cast<std::uint8_t>(58 + (99 - 58) * t / 62);
      std::uint8_t b = static_cast<std::uint8_t>(237 + (235 - 237) * t / 62);
      // Cells of 8 x 8 at 7 and 17: their one-pixel outline is white.
      for (int cell_y : {7, 17}) {
        for (int cell_x : {7, 17}) {
          // The cells span 7 to 14 and 17 to 24. The edge test alone would hold along whole rows
          // and columns of the icon, so it counts only inside the cell.
          const bool inside = x >= cell_x && x < cell_x + 8 && y >= cell_y && y < cell_y + 8;
          const bool edge = x == cell_x || x == cell_x + 7 || y == cell_y || y == cell_y + 7;
          if (inside && edge) r = g = b = 255;
        }
      }
      // Rows from the top, four bytes a pixel: (1, 2) starts at (2 * 32 + 1) * 4 = 260.
      const int i = (y * kIconSize + x) * 4;
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = alpha;
    }
  }
  return px;
}

// Kept as a static object because kWindowIcon holds only a pointer to its bytes.
constexpr auto kWindowIconPixels = draw_window_icon();
constexpr WindowIcon kWindowIcon{kIconSize, kIconSize, kWindowIconPixels.data()};

// A missing key and a null both mean the fallback; a value of another type throws.
bool flag(const json& o, const char* key, bool fallback) {
  return o.contains(key) && !o.at(key).is_null() ? o.at(key).get<bool>() : fallback;
}

// A pair of numbers written as [first, second], or null for none.
std::optional<std::array<int, 2>> opt_pair(const json& o, const char* key) {
  if (!o.contains(key) || o.at(key).is_null()) return std::nullopt;
  return o.at(key).get<std::array<int, 2>>();
}

// Label, title and inner size are required. Sizes and positions that are absent or null leave the
// WindowConfig's own defaults in place.
WindowConfig window_of(const json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  // Unlike flag, value() falls back only when the key is missing; a null here throws.
  c.page = w.value("page", "index.html");
  c.title = w.at("title").get<std::string>();
  const auto inner = w.at("inner_size").get<std::array<int, 2>>();
  c.width = inner[0];
  c.height = inner[1];
  if (const auto min = opt_pair(w, "min_inner_size")) {
    c.min_width = (*min)[0];
    c.min_height = (*min)[1];
  }
  if (const auto max = opt_pair(w, "max_inner_size")) {
    c.max_width = (*max)[0];
    c.max_height = (*max)[1];
  }
  if (const auto position = opt_pair(w, "position")) {
    c.x = (*position)[0];
    c.y = (*position)[1];
  }
  c.centred = flag(w, "centred", false);
  c.created_at_start = flag(w, "created_at_start", true);
  c.visible_when_created = flag(w, "visible_when_created", true);
  c.focused_when_created = flag(w, "focused_when_created", true);
  c.can_take_focus = flag(w, "can_take_focus", true);
  c.system_frame = flag(w, "system_frame", true);
  c.transparent = flag(w, "transparent", false);
  c.resizable = flag(w, "resizable", true);
  c.maximize_allowed = flag(w, "maximize_allowed", true);
  c.minimize_allowed = flag(w, "minimize_allowed", true);
  c.close_allowed = flag(w, "close_allowed", true);
  c.starts_maximized = flag(w, "starts_maximized", false);
  c.full_screen = flag(w, "full_screen", false);
  c.always_on_top = flag(w, "always_on_top", false);
  c.always_below = flag(w, "always_below", false);
  c.listed_in_taskbar = flag(w, "listed_in_taskbar", true);
  c.shadow = flag(w, "shadow", true);
  c.takes_dropped_files = flag(w, "takes_dropped_files", true);
  c.on_every_desktop = flag(w, "on_every_desktop", false);
  c.content_protected = flag(w, "content_protected", false);
  return c;
}

// Reads one part of a version; `whole` serves only the error message. The entire part must be
// digits that fit 64 bits: "0" and "12" pass, while "", "012" and "1a" throw.
std::uint64_t number_of(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Leading zeros are not allowed in a version number.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0')) {
    throw std::runtime_error("invalid version text: " + std::string(whole));
  }
  return value;
}

}  // namespace

const WindowIcon& default_window_icon() { return kWindowIcon; }

// Splits from the right-hand end: "1.4.0-rc.1+b-7" gives build "b-7", then pre "rc.1", then 1, 4
// and 0. The plus must be cut first, since build text may itself contain a dash.
SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  const auto dot1 = core.find('.');
  // Without a first dot the second search is skipped, as npos + 1 would wrap to 0 and search from
  // the start.
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos) {
    throw std::runtime_error("invalid version text: " + std::string(text));
  }
  v.major = number_of(core.substr(0, dot1), text);
  v.minor = number_of(core.substr(dot1 + 1, dot2 - dot1 - 1), text);
  v.patch = number_of(core.substr(dot2 + 1), text);
  return v;
}

DevelopmentAddress parse_development_address(std::string_view text) {
  DevelopmentAddress url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) throw std::runtime_error("invalid address: " + std::string(text));
  url.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
    const std::string_view digits = authority.substr(port + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The range is checked before narrowing to 16 bits, where 70000 would turn into 4464.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      throw std::runtime_error("invalid address: " + std::string(text));
    }
    url.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, port);
  } else {
    // Any scheme other than https gets port 80.
    url.port = url.scheme == "https" ? 443 : 80;
  }
  if (authority.empty()) throw std::runtime_error("invalid address: " + std::string(text));
  url.host = std::string(authority);
  return url;
}

BuiltInConfig parse_built_in_config(std::string_view json_text) {
  const json doc = json::parse(json_text);
  BuiltInConfig c;
  const json& product = doc.at("product");
  c.product_name = product.at("name").get<std::string>();
  c.version = product.at("version").get<std::string>();
  c.identifier = product.at("identifier").get<std::string>();
  for (const json& w : doc.at("windows")) c.windows.push_back(window_of(w));
  const json& wv = doc.at("web_view");
  c.web_view.scripts_enabled = flag(wv, "scripts_enabled", true);
  c.web_view.keyboard_zoom = flag(wv, "keyboard_zoom", false);
  c.web_view.private_browsing = flag(wv, "private_browsing", false);
  c.web_view.developer_tools = flag(wv, "developer_tools", false);
  const json& sec = doc.at("security");
  // A null or missing policy leaves the field at its default instead of throwing.
  if (sec.contains("content_security_policy") && sec.at("content_security_policy").is_string()) {
    c.security.content_security_policy = sec.at("content_security_policy").get<std::string>();
  }
  c.security.freeze_prototype = flag(sec, "freeze_prototype", false);
  // A missing section is read as an empty object, which leaves the scheme disabled.
  c.security.local_file_scheme_enabled = flag(sec.value("local_file_scheme", json::object()), "enabled", false);
  c.global_script_object = flag(doc.at("application"), "global_script_object", false);
  const json& build = doc.at("build");
  c.development_address = parse_development_address(build.at("development_address").get<std::string>());
  c.frontend_folder = build.at("frontend_folder").get<std::string>();
  for (const json& icon : doc.at("packaging_icons")) c.packaging_icons.push_back(icon.get<std::string>());
  return c;
}

StartupRecord build_generated_context(EmbeddedAssets assets) {
  BuiltInConfig config = parse_built_in_config(built_in_config_text());
  // Parsed a second time because BuiltInConfig does not carry the package section.
  const json doc = json::parse(built_in_config_text());
  const json& pkg = doc.at("package");
  PackageRecord package;
  package.name = config.product_name;
  package.version = parse_semver(config.version);
  for (const json& a : pkg.at("authors")) {
    // Puts the separator between names only: "A" and "B" become "A:B".
    if (!package.authors.empty()) package.authors += ":";
    package.authors += a.get<std::string>();
  }
  package.description = pkg.at("description").get<std::string>();
  package.package_name = pkg.at("name").get<std::string>();
  // The config is moved only now, after its name and version were read for the package. The icon
  // is passed as a pointer to static data, so it stays valid.
  return StartupRecord{std::move(config), std::move(package), &default_window_icon(), assets};
}

}  // namespace qm
