// PNG decoding through GdkPixbuf.
#include "shell/window_icon.hpp"

#include <fmt/format.h>

#include <fstream>

namespace lumavrik::shell {

Result<GObjectPtr<GdkPixbuf>> decode_window_icon(std::span<const unsigned char> png) {
  // Only a PNG loader is asked for; a null loader means GdkPixbuf has none available.
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("Icône de la fenêtre : décodeur PNG indisponible");
  GError* raw = nullptr;
  bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw);
  GErrorPtr written_error(raw);
  raw = nullptr;
  // The loader is closed even after a failed write, so it always finishes. Both errors are held in
  // owners and freed whichever return is taken, and a write error is reported before a close
  // error.
  bool closed = gdk_pixbuf_loader_close(loader.get(), &raw);
  GErrorPtr closed_error(raw);
  if (!written) return fail("Icône de la fenêtre illisible : " + error_text(written_error.get()));
  if (!closed) return fail("Icône de la fenêtre illisible : " + error_text(closed_error.get()));
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!picture) return fail("Icône de la fenêtre illisible");
  if (gdk_pixbuf_get_width(picture) != 512 || gdk_pixbuf_get_height(picture) != 512 ||
      !gdk_pixbuf_get_has_alpha(picture))
    return fail(fmt::format("Icône de la fenêtre : {} x {} sans transparence, 512 x 512 RGBA attendu",
                            gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture)));
  // The pixbuf belongs to the loader, which is released on return; the extra reference keeps it
  // alive for the caller.
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(picture)));
}

std::vector<GObjectPtr<GdkPixbuf>> window_icon_sizes(GdkPixbuf* picture) {
  std::vector<GObjectPtr<GdkPixbuf>> icons;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    // A scale that fails is skipped, so fewer than seven sizes may come back.
    GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(picture, size, size, GDK_INTERP_HYPER));
    if (scaled) icons.push_back(std::move(scaled));
  }
  return icons;
}

Status write_window_icon(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("{} : {}", file.parent_path().string(), ec.message()));
  auto png = window_icon_png();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // The stream's failure state sticks, so this one check also catches a file that could not be
  // opened or written.
  if (!out.flush()) return fail(fmt::format("{} : écriture impossible", file.string()));
  return {};
}

}  // namespace lumavrik::shell
