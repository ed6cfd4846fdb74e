// STAND-IN: the Disc setup and Settings screens are not built yet. Disc
// setup shows the screen's title and the disc images found around the
// program (looked for once per App), a row each; picking a row makes that
// image the primary disc, and the primary disc's row carries the host's
// verdict. Settings draws only its title.
// Weak, so the screens' own definitions replace these; delete this file
// then.
#include "launcher/kxl_app.h"
#include "launcher/kxl_disc_scan.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"

namespace kxl {
namespace {

constexpr int kListDepth = 4;
constexpr size_t kListEntries = 20000;

// The verdict chip of a checked disc.
void verdict_chip(const DiscSlot& slot) {
  const Theme& t = *theme();
  if (!slot.verified) {
    chip(tr("Could not read this disc"), t.warn);
    return;
  }
  switch (slot.verify.level) {
    case 1: chip(tr("Verified dump"), t.ok); break;
    case 2: chip(tr("Plays, with warnings"), t.warn); break;
    case 3: chip(tr("Bad dump"), t.bad); break;
    default: chip(tr("Unknown"), t.text_dim); break;
  }
  if (slot.verify.message[0]) {
    ImGui::SameLine();
    ImGui::TextUnformatted(slot.verify.message);
  }
}

void disc_list_page(App& app, const char* heading) {
  screen_title(tr(heading));
  if (!app.disc_images_scanned) {
    app.disc_images_scanned = true;
    app.disc_images = scan_disc_images(default_scan_roots(app.program_dir), kListDepth, kListEntries);
  }
  if (app.disc_images.empty()) {
    ImGui::TextDisabled("%s", tr("No disc images found near the program."));
    return;
  }
  for (const std::string& path : app.disc_images) {
    const bool primary = path == app.primary_disc();
    ImGui::PushID(path.c_str());
    if (primary) {
      verdict_chip(app.discs[0]);
      ImGui::SameLine();
    }
    if (selectable(path.c_str(), primary)) app.set_disc(0, path);
    ImGui::PopID();
  }
}

}  // namespace

__attribute__((weak)) void App::draw_setup() { disc_list_page(*this, "Disc setup"); }

__attribute__((weak)) void App::draw_system() { screen_title(tr("Settings")); }

}  // namespace kxl
