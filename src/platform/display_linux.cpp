// XRandR: outputs that are connected and driven by a CRTC are the monitors; each active CRTC's
// current mode gives a size and a refresh rate.
#include "platform/display.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/unicode.hpp"

// Xlib's headers define macros (Status, None, Bool) that clash with ordinary names: they come last.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

namespace lumavrik::platform {
namespace {

// Each deleter lets a unique_ptr hand its Xlib or XRandR object to the matching free call on every
// return path, the early failures in read_screens included.
struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct FreeResources {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutput {
  void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct FreeCrtc {
  void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct DestroyDatabase {
  void operator()(XrmDatabase database) const { XrmDestroyDatabase(database); }
};

// Returns the Xft.dpi resource as raw text, or nothing when the server has no resource string, the
// string yields no database, or the key is absent; parsing is left to scale_from_xft_dpi.
std::optional<std::string> xft_dpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return std::nullopt;
  XrmInitialize();
  // XrmDatabase is itself a pointer type, so remove_pointer_t gives unique_ptr the pointee it
  // wants. The returned string is built before the database is destroyed, and value.addr points
  // into that database.
  std::unique_ptr<std::remove_pointer_t<XrmDatabase>, DestroyDatabase> database(XrmGetStringDatabase(resources));
  if (!database) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  if (!XrmGetResource(database.get(), "Xft.dpi", "Xft.Dpi", &type, &value) || value.addr == nullptr)
    return std::nullopt;
  return std::string(value.addr);
}

// Linear search of the screen resources' mode list by id. Null means the CRTC's mode is not
// listed, and the caller skips that CRTC.
const XRRModeInfo* find_mode(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i)
    if (resources.modes[i].id == id) return &resources.modes[i];
  return nullptr;
}

}  // namespace

// Hz is the dot clock over the pixels in one frame: 148500000 / (2200 × 1125) = 60. Double scan
// draws each line twice, so a frame costs twice the pixels; interlace sends half the lines per
// field. A zero clock or zero totals give 0 instead of a division by zero.
double refresh_rate(const ModeLine& mode) {
  double pixels = static_cast<double>(mode.h_total) * static_cast<double>(mode.v_total);
  if (mode.dot_clock == 0 || pixels <= 0) return 0;
  if (mode.double_scan) pixels *= 2;
  if (mode.interlaced) pixels /= 2;
  return static_cast<double>(mode.dot_clock) / pixels;
}

// Xft.dpi is measured against 96: "144" gives 1.5, and " 192 " trims to 192 and gives 2.0. An
// absent value, trailing text such as "96dpi", or a value that is infinite or not above zero all
// give 1.0.
double scale_from_xft_dpi(std::optional<std::string> value) {
  if (!value) return 1.0;
  auto text = unicode::trim(*value);
  double dpi = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), dpi);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(dpi) || dpi <= 0) return 1.0;
  return dpi / 96.0;
}

// Xlib requires XInitThreads before any other Xlib call when it is used from several threads.
void enable_x11_threads() {
  XInitThreads();
}

// Makes two independent passes. The output pass lists each connected output that has an active
// CRTC, with its name and size. The CRTC pass lists each active CRTC's size and refresh rate. Two
// outputs cloned on one CRTC therefore give two outputs but only one mode.
Result<ScreenSnapshot> read_screens() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    // A Wayland session without XWayland: the screens are there, only not through X11.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0')
      return fail(
          "Écrans illisibles : Lumavrik les lit par X11 (XRandR), absent de cette session Wayland "
          "(XWayland ne tourne pas, DISPLAY n'est pas défini)");
    return fail("Aucun écran : la variable DISPLAY n'est pas définie");
  }
  // The display is closed on every return, including the two that return a snapshot.
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(name));
  if (!display) return fail(fmt::format("Écran {} injoignable", name));

  ScreenSnapshot snapshot;
  // The scale is read before the RandR check, so the fallback snapshot carries it as well.
  snapshot.scale_factor = scale_from_xft_dpi(xft_dpi(display.get()));
  int event_base = 0;
  int error_base = 0;
  Window root = DefaultRootWindow(display.get());
  if (!XRRQueryExtension(display.get(), &event_base, &error_base)) {
    // Without RandR the whole screen is one monitor of unknown rate.
    int screen = DefaultScreen(display.get());
    // This output has an empty name and no mode entry, so callers get one full-screen output and
    // an empty modes list.
    snapshot.outputs.push_back({.name = "",
                                .width = static_cast<std::uint32_t>(DisplayWidth(display.get(), screen)),
                                .height = static_cast<std::uint32_t>(DisplayHeight(display.get(), screen))});
    return snapshot;
  }
  std::unique_ptr<XRRScreenResources, FreeResources> resources(XRRGetScreenResourcesCurrent(display.get(), root));
  if (!resources) return fail("RandR : ressources de l'écran illisibles");

  for (int i = 0; i < resources->noutput; ++i) {
    std::unique_ptr<XRROutputInfo, FreeOutput> output(
        XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
    // Disconnected outputs and connected but unused ones (crtc 0) are skipped. An output whose
    // info cannot be read is skipped rather than failing the whole snapshot.
    if (!output || output->connection != RR_Connected || output->crtc == 0) continue;
    std::unique_ptr<XRRCrtcInfo, FreeCrtc> crtc(XRRGetCrtcInfo(display.get(), resources.get(), output->crtc));
    // A mode of 0 means the CRTC is switched off.
    if (!crtc || crtc->mode == 0) continue;
    snapshot.outputs.push_back({.name = std::string(output->name, static_cast<std::size_t>(output->nameLen)),
                                .width = crtc->width,
                                .height = crtc->height});
  }
  // The CRTCs are fetched again here, because the first pass only reached those that have a
  // connected output.
  for (int i = 0; i < resources->ncrtc; ++i) {
    std::unique_ptr<XRRCrtcInfo, FreeCrtc> crtc(XRRGetCrtcInfo(display.get(), resources.get(), resources->crtcs[i]));
    if (!crtc || crtc->mode == 0) continue;
    const auto* mode = find_mode(*resources, crtc->mode);
    if (mode == nullptr) continue;
    snapshot.modes.push_back({.refresh_hz = refresh_rate({.dot_clock = mode->dotClock,
                                                          .h_total = mode->hTotal,
                                                          .v_total = mode->vTotal,
                                                          .interlaced = (mode->modeFlags & RR_Interlace) != 0,
                                                          .double_scan = (mode->modeFlags & RR_DoubleScan) != 0}),
                              .width = crtc->width,
                              .height = crtc->height});
  }
  return snapshot;
}

}  // namespace lumavrik::platform
