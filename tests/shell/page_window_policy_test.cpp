#include "shell/page_window_policy.hpp"

#include <gtest/gtest.h>

namespace lumavrik::shell {
namespace {

settings::Settings with_close_to_tray(bool on) {
  settings::Settings settings;
  settings.close_to_tray = on;
  return settings;
}

TEST(PageWindowPolicy, CloseRequests) {
  struct Case {
    Result<settings::Settings> settings;
    bool tray;
    CloseAction action;
  };
  for (const auto& c : std::vector<Case>{
           {with_close_to_tray(true), true, CloseAction::HideToTray},
           {with_close_to_tray(true), false, CloseAction::Close},
           {with_close_to_tray(false), true, CloseAction::Close},
           {settings::Settings{}, true, CloseAction::Close},
           {fail("settings.json illisible"), true, CloseAction::Close},
       }) {
    EXPECT_EQ(close_request_action(c.settings, c.tray), c.action);
  }
}

TEST(PageWindowPolicy, OnlyThePageOriginIsShown) {
  constexpr std::string_view origin = "http://127.0.0.1:4321";
  for (const char* shown : {"http://127.0.0.1:4321", "http://127.0.0.1:4321/", "http://127.0.0.1:4321/index.html",
                            "http://127.0.0.1:4321/?x=1", "http://127.0.0.1:4321#t"})
    EXPECT_TRUE(is_page_address(shown, origin)) << shown;
  for (const char* refused : {"http://127.0.0.1:43210/", "http://127.0.0.1:4321@evil.example/", "https://github.com/",
                              "file:///etc/passwd", "http://127.0.0.1:4321.evil.example/", "about:blank", ""})
    EXPECT_FALSE(is_page_address(refused, origin)) << refused;
  EXPECT_FALSE(is_page_address("http://127.0.0.1:4321/", ""));
}

// GL_RENDERER as Mesa, the GPU drivers and WSL's D3D12 layer give it.
TEST(PageWindowPolicy, SoftwareRenderersAreToldFromGpus) {
  for (const char* software : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer",
                               "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))",
                               "D3D12 (Microsoft Basic Render Driver)", "LLVMPIPE (LLVM 19.1.7, 256 BITS)"})
    EXPECT_TRUE(is_software_renderer(software)) << software;
  for (const char* gpu :
       {"Mesa Intel(R) Graphics (ADL GT2)",
        "AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0-13-amd64)",
        "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6))",
        "SVGA3D; build: RELEASE;  LLVM;", "D3D12 (NVIDIA GeForce RTX 3060)", ""})
    EXPECT_FALSE(is_software_renderer(gpu)) << gpu;
}

}  // namespace
}  // namespace lumavrik::shell
