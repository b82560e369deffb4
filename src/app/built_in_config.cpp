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
      const int cx = x < radius ? radius : (x > kIconSize - 1 - radius ? kIconSize - 1 - radius : x);
      const int cy = y < radius ? radius : (y > kIconSize - 1 - radius ? kIconSize - 1 - radius : y);
      const int dx = x - cx, dy = y - cy;
      const int d2 = dx * dx + dy * dy;
      std::uint8_t alpha = d2 <= (radius - 1) * (radius - 1) ? 255 : (d2 <= radius * radius ? 140 : 0);
      const int t = x + y;  // 0 .. 62
      std::uint8_t r = static_cast<std::uint8_t>(124 + (37 - 124) * t / 62);
      std::uint8_t g = static_cast<std::uint8_t>(58 + (99 - 58) * t / 62);
      std::uint8_t b = static_cast<std::uint8_t>(237 + (235 - 237) * t / 62);
      // Cells of 8 x 8 at 7 and 17: their one-pixel outline is white.
      for (int cell_y : {7, 17}) {
        for (int cell_x : {7, 17}) {
          const bool inside = x >= cell_x && x < cell_x + 8 && y >= cell_y && y < cell_y + 8;
          const bool edge = x == cell_x || x == cell_x + 7 || y == cell_y || y == cell_y + 7;
          if (inside && edge) r = g = b = 255;
        }
      }
      const int i = (y * kIconSize + x) * 4;
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = alpha;
    }
  }
  return px;
}

constexpr auto kWindowIconPixels = draw_window_icon();
constexpr WindowIcon kWindowIcon{kIconSize, kIconSize, kWindowIconPixels.data()};

std::optional<int> opt_int(const json& o, const char* key) {
  if (!o.contains(key) || o.at(key).is_null()) return std::nullopt;
  return o.at(key).get<int>();
}

bool flag(const json& o, const char* key, bool fallback) {
  return o.contains(key) && !o.at(key).is_null() ? o.at(key).get<bool>() : fallback;
}

WindowConfig window_of(const json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.url = w.value("url", "index.html");
  c.title = w.at("title").get<std::string>();
  c.width = w.at("width").get<int>();
  c.height = w.at("height").get<int>();
  c.min_width = opt_int(w, "minWidth");
  c.min_height = opt_int(w, "minHeight");
  c.max_width = opt_int(w, "maxWidth");
  c.max_height = opt_int(w, "maxHeight");
  c.x = opt_int(w, "x");
  c.y = opt_int(w, "y");
  c.center = flag(w, "center", false);
  c.create = flag(w, "create", true);
  c.visible = flag(w, "visible", true);
  c.focus = flag(w, "focus", true);
  c.focusable = flag(w, "focusable", true);
  c.decorations = flag(w, "decorations", true);
  c.transparent = flag(w, "transparent", false);
  c.resizable = flag(w, "resizable", true);
  c.maximizable = flag(w, "maximizable", true);
  c.minimizable = flag(w, "minimizable", true);
  c.closable = flag(w, "closable", true);
  c.maximized = flag(w, "maximized", false);
  c.fullscreen = flag(w, "fullscreen", false);
  c.always_on_top = flag(w, "alwaysOnTop", false);
  c.always_on_bottom = flag(w, "alwaysOnBottom", false);
  c.skip_taskbar = flag(w, "skipTaskbar", false);
  c.shadow = flag(w, "shadow", true);
  c.drag_drop = flag(w, "dragDropEnabled", true);
  c.all_workspaces = flag(w, "visibleOnAllWorkspaces", false);
  c.content_protected = flag(w, "contentProtected", false);
  return c;
}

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
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos) {
    throw std::runtime_error("invalid version text: " + std::string(text));
  }
  v.major = number_of(core.substr(0, dot1), text);
  v.minor = number_of(core.substr(dot1 + 1, dot2 - dot1 - 1), text);
  v.patch = number_of(core.substr(dot2 + 1), text);
  return v;
}

DevUrl parse_dev_url(std::string_view text) {
  DevUrl url;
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
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      throw std::runtime_error("invalid address: " + std::string(text));
    }
    url.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, port);
  } else {
    url.port = url.scheme == "https" ? 443 : 80;
  }
  if (authority.empty()) throw std::runtime_error("invalid address: " + std::string(text));
  url.host = std::string(authority);
  return url;
}

BuiltInConfig parse_built_in_config(std::string_view json_text) {
  const json doc = json::parse(json_text);
  BuiltInConfig c;
  c.product_name = doc.at("productName").get<std::string>();
  c.version = doc.at("version").get<std::string>();
  c.identifier = doc.at("identifier").get<std::string>();
  const json& app = doc.at("app");
  for (const json& w : app.at("windows")) c.windows.push_back(window_of(w));
  const json& wv = app.at("webview");
  c.webview.javascript = flag(wv, "javascriptEnabled", true);
  c.webview.zoom_hotkeys = flag(wv, "zoomHotkeysEnabled", false);
  c.webview.incognito = flag(wv, "incognito", false);
  c.webview.devtools = flag(wv, "devtools", false);
  const json& sec = app.at("security");
  if (sec.contains("csp") && sec.at("csp").is_string()) c.security.csp = sec.at("csp").get<std::string>();
  c.security.freeze_prototype = flag(sec, "freezePrototype", false);
  c.security.asset_protocol = flag(sec.value("assetProtocol", json::object()), "enable", false);
  c.with_global_script = flag(app, "withGlobalScript", false);
  c.dev_url = parse_dev_url(doc.at("build").at("devUrl").get<std::string>());
  c.frontend_dist = doc.at("build").at("frontendDist").get<std::string>();
  for (const json& icon : doc.at("bundle").at("icon")) c.bundle_icons.push_back(icon.get<std::string>());
  return c;
}

StartupRecord build_generated_context(EmbeddedAssets assets) {
  BuiltInConfig config = parse_built_in_config(built_in_config_text());
  const json doc = json::parse(built_in_config_text());
  const json& pkg = doc.at("package");
  PackageRecord package;
  package.name = config.product_name;
  package.version = parse_semver(config.version);
  for (const json& a : pkg.at("authors")) {
    if (!package.authors.empty()) package.authors += ":";
    package.authors += a.get<std::string>();
  }
  package.description = pkg.at("description").get<std::string>();
  package.package_name = pkg.at("name").get<std::string>();
  return StartupRecord{std::move(config), std::move(package), &default_window_icon(), assets};
}

}  // namespace qm
