// Background jobs and file dialogs: one host operation at a time on the
// App's job thread, and a file chosen without blocking the frame loop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/kxl_app.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"
#include "platform/plat_process.h"
#include "platform/plat_thread.h"

namespace kxl {
namespace {

// Moves slow work off the UI thread and brings its results back through the App. Each start
// function marks the work as running and hands a heap-allocated request to a thread, whose body
// frees it. Text and progress cross under async_mutex, while atomic flags tell the frame when a
// result is ready. The frame then joins the thread and acts on the result, so dialog actions and
// the launch run on the UI thread. File choices use an external dialog program when one is found,
// else the browser drawn by draw_file_browser().
constexpr size_t kMessageCap = 512;
constexpr size_t kOutputCap = 1024;

struct JobStart {
  App* app;
  int kind;
  const VantroCGameInfo* game;
  std::string disc;  // copied on the UI thread, which owns the session
  std::string bios;
};

void job_body(void* arg) {
  // Ownership passes to this thread: the request is moved to a local and freed at once, so no
  // later path can leak it.
  const JobStart start = std::move(*static_cast<JobStart*>(arg));
  delete static_cast<JobStart*>(arg);
  App& a = *start.app;
  const VantroCGameInfo* g = start.game;
  char message[kMessageCap] = {};
  char output[kOutputCap] = {};
  const std::string& disc = start.disc;
  const std::string& bios = start.bios;
  int result = 0;
  // Three kinds share one signature, so the switch only picks the function and a single call below
  // runs it. A kind the game does not provide leaves `result` at 0, which job_end() reports as a
  // failure.
  VantroCJobFn first_form = nullptr;
  switch (start.kind) {
    case VANTRO_JOB_REBUILD: first_form = g->job_rebuild; break;
    case VANTRO_JOB_OPTIMIZE_MOVIES: first_form = g->job_optimize_movies; break;
    case VANTRO_JOB_MOVIE_TIMING: first_form = g->job_movie_timing; break;
    case VANTRO_JOB_TOOLCHAIN:
      if (g->job_toolchain) result = g->job_toolchain(1, nullptr, message, kMessageCap, job_cb, &a);
      break;
    case VANTRO_JOB_BIOS_PREPARE:
      if (g->bios_prepare) result = g->bios_prepare(bios.c_str(), message, kMessageCap, job_cb, &a);
      break;
    default: break;
  }
  if (first_form) result = first_form(disc.c_str(), output, kOutputCap, message, kMessageCap, job_cb, &a);
  // The output is passed on only for a successful job of the shared signature, and only if the
  // game says its jobs report a path.
  const bool keeps_output =
      result != 0 && start.kind != VANTRO_JOB_TOOLCHAIN && start.kind != VANTRO_JOB_BIOS_PREPARE && g->job_reports_path;
  job_end(a, result, message, keeps_output ? output : "");
}

// ---- file dialogs ----------------------------------------------------------------

struct DialogRequest {
  App* app;
  std::vector<std::string> argv;
  std::function<void(const std::string&)> action;
};

// Splits on ";" and skips empty parts: "cue;;bin" gives "cue" and "bin". A null or empty list
// gives no patterns, which matches() takes as every file.
std::vector<std::string> split_patterns(const char* patterns) {
  std::vector<std::string> out;
  std::string p = patterns ? patterns : "";
  for (size_t i = 0; i <= p.size();) {
    const size_t semi = std::min(p.find(';', i), p.size());
    if (semi > i) out.push_back(p.substr(i, semi - i));
    i = semi + 1;
  }
  return out;
}

// A program on PATH (no shell: the dialog runs from an argument vector).
bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string all = path;
  for (size_t i = 0; i <= all.size();) {
    // find() returns npos after the last colon; min() turns that into the end of the text, so the
    // last entry needs no special case and the loop then ends.
    const size_t colon = std::min(all.find(':', i), all.size());
    const std::string dir = all.substr(i, colon - i);
    i = colon + 1;
    // Empty and relative entries depend on the working directory, so only absolute ones are
    // searched.
    if (dir.empty() || dir[0] != '/') continue;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::path(dir) / program;
    if (std::filesystem::is_regular_file(exe, ec)) return true;
  }
  return false;
}

// Runs as the process runner's start callback and publishes the pid, which stop_helpers() reads
// from another thread.
void note_pid(int pid, void* ctx) { static_cast<App*>(ctx)->dialog_pid.store(pid); }

void dialog_body(void* arg) {
  DialogRequest* req = static_cast<DialogRequest*>(arg);
  App& a = *req->app;
  std::vector<const char*> argv;
  for (const std::string& s : req->argv) argv.push_back(s.c_str());
  argv.push_back(nullptr);
  PlatProcessOptions opt;
  opt.output_limit = 64 * 1024;
  opt.on_started = note_pid;
  opt.on_started_ctx = &a;
  PlatProcessResult res;
  char err[256] = "";
  const int ran = plat_process_run(argv.data(), opt, res, err, sizeof err);
  // The helper has ended, so its pid must no longer be used; 0 stands for no helper.
  a.dialog_pid.store(0);
  // The helper's warnings share the pipe: the answer is the last line that
  // is an absolute path.
  std::string chosen;
  // A canceled dialog exits with a non-zero code. Nothing is queued then, and the action is
  // dropped with the request.
  if (ran == 0 && res.exit_code == 0) {
    size_t start = 0;
    while (start < res.output.size()) {
      size_t end = res.output.find('\n', start);
      if (end == std::string::npos) end = res.output.size();
      const std::string line = res.output.substr(start, end - start);
      if (!line.empty() && line[0] == '/') chosen = line;
      start = end + 1;
    }
  }
  if (!chosen.empty()) {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    // The action is queued instead of called, because it belongs on the UI thread;
    // run_dialog_answers() calls it there.
    a.dialog_answers.emplace_back(std::move(req->action), chosen);
  }
  delete req;
  // Cleared as the last step: the UI thread takes false to mean this thread is about to return,
  // and joins it without a noticeable wait.
  a.dialog_open.store(false);
}

// Builds the command for the first dialog program found. An empty result means there is none, and
// open_picker() falls back to the built-in browser.
std::vector<std::string> dialog_argv(const char* description, const std::vector<std::string>& patterns, bool save,
                                     bool folder) {
  if (folder) {
    if (on_path("zenity")) return {"zenity", "--file-selection", "--directory"};
    if (on_path("kdialog")) return {"kdialog", "--getexistingdirectory", "."};
    return {};
  }
  std::string globs;
  // The patterns "cue" and "bin" become "*.cue *.bin".
  for (const std::string& p : patterns) globs += (globs.empty() ? "*." : " *.") + p;
  const std::string label = description && *description ? description : "Files";
  if (on_path("zenity")) {
    std::vector<std::string> v = {"zenity", "--file-selection"};
    if (save) v.insert(v.end(), {"--save", "--confirm-overwrite"});
    if (!globs.empty()) v.push_back("--file-filter=" + label + " | " + globs);
    return v;
  }
  if (on_path("kdialog")) {
    std::vector<std::string> v = {"kdialog", save ? "--getsavefilename" : "--getopenfilename", "."};
    if (!globs.empty()) v.push_back(label + " (" + globs + ")");
    return v;
  }
  return {};
}

// Only the text after the last dot is compared, in lower case, so "Disc.CUE" matches the pattern
// "cue". The patterns themselves must be lower case. A name without a dot matches only an empty
// list.
bool matches(const std::string& name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return std::find(patterns.begin(), patterns.end(), ext) != patterns.end();
}

}  // namespace

void job_end(App& a, int ok, const char* message, const char* output) {
  // The screen shows why a job failed; the log says it too, for a run that
  // nobody watches.
  if (!ok) std::fprintf(stderr, "kxl: the job did not finish: %s\n", *message ? message : "no reason given");
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    a.job_message = message;
    a.job_output = output;
  }
  // The order matters: job_done comes last, so a frame that sees it finds the message, the output
  // and the result in place and job_running already false.
  a.job_ok.exchange(ok);
  a.job_running.exchange(false);
  a.job_done.exchange(true);
}

void job_cb(void* context, float fraction, const char* text) {
  // Progress is stored as a percentage here, so 0.25 becomes 25, while prepare_cb() keeps its
  // fraction as 0..1.
  App& a = *static_cast<App*>(context);
  std::lock_guard<std::mutex> lock(a.async_mutex);
  // A negative fraction keeps the bar where it is (a log or error line).
  if (fraction >= 0) a.job_progress = std::clamp(fraction, 0.0f, 1.0f) * 100.0f;
  a.job_progress_text = text ? text : "";
}

// ---- the mods' preparation on Play ------------------------------------------------

namespace {

struct PrepareStart {
  App* app;
  std::string disc;  // copied on the UI thread, which owns the session
};

int prepare_cb(void* context, float fraction, const char* text) {
  App& a = *static_cast<App*>(context);
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    if (fraction >= 0) a.prepare_fraction = std::min(fraction, 1.0f);
    a.prepare_text = text ? text : "";
  }
  // The return value carries the cancel request to the commit: 0 once it is set, else 1. The
  // request is therefore only passed on at a progress report.
  return a.prepare_cancel.load() ? 0 : 1;
}

void prepare_body(void* arg) {
  const PrepareStart start = std::move(*static_cast<PrepareStart*>(arg));
  delete static_cast<PrepareStart*>(arg);
  App& a = *start.app;
  std::string why;
  const bool ok = a.mods.commit(start.disc.c_str(), &why, prepare_cb, &a);
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    // draw_preparation() takes an empty error as success and launches the game, so a failure
    // without a reason must still get some text.
    a.prepare_error = ok ? std::string() : why.empty() ? std::string("the mods could not be committed") : why;
  }
  a.prepare_running.exchange(false);
}

}  // namespace

void start_preparation(App& a) {
  a.prepare_cancel = false;
  // Set before the thread starts. A quick worker could otherwise clear the flag first and have it
  // set again afterwards, and the popup would never end.
  a.prepare_running = true;
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    a.prepare_fraction = -1;
    a.prepare_text = tr("Checking selected content");
    a.prepare_error.clear();
  }
  char err[128] = "";
  auto* start = new PrepareStart{&a, a.primary_disc()};
  a.prepare_thread = plat_thread_start("kxl-mods", 0, prepare_body, start, err, sizeof err);
  if (!a.prepare_thread) {
    // No thread took the request over, so it is freed here.
    delete start;
    a.prepare_running = false;
    a.status = std::string("Mods: ") + err;
    a.screen = Screen::Mods;
  }
}

void App::draw_preparation() {
  if (!prepare_thread) return;
  if (!prepare_running.load()) {
    // The worker clears prepare_running as its last act, so this join is short. Clearing the
    // handle makes later frames return at the top.
    plat_thread_join(prepare_thread);
    prepare_thread = nullptr;
    if (ImGui::IsPopupOpen("##prepare")) {
      // CloseCurrentPopup() acts on the popup being drawn, so the modal has to be begun once more
      // just to close it.
      if (ImGui::BeginPopupModal("##prepare")) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    }
    std::string why;
    {
      std::lock_guard<std::mutex> lock(async_mutex);
      why = prepare_error;
    }
    if (why.empty()) {
      finish_launch();
      return;
    }
    // A canceled preparation says so in its own words.
    status = why == "Preparation canceled." ? tr("Preparation canceled.") : "Mods: " + why;
    screen = Screen::Mods;
    return;
  }
  // Opened again whenever it is not open, so the modal stays up for as long as the worker runs.
  if (!ImGui::IsPopupOpen("##prepare")) ImGui::OpenPopup("##prepare");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(std::min(vp->Size.x * 0.8f, 520.0f), 0), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal("##prepare", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove)) return;
  float fraction;
  std::string text;
  {
    // Copied under the lock and drawn after it, so the worker is not held up by the drawing.
    std::lock_guard<std::mutex> lock(async_mutex);
    fraction = prepare_fraction;
    text = prepare_text;
  }
  ImGui::TextUnformatted(tr("Preparing mods"));
  ImGui::TextWrapped("%s", text.c_str());
  script_mark(text.c_str());
  // A step that cannot tell its share shows the bar moving on its own.
  ImGui::ProgressBar(fraction >= 0 ? fraction : -1.0f * float(ImGui::GetTime()), ImVec2(-1, 0), "");
  // A cancel does not close the popup. The disabled button stays until the worker has really
  // stopped, and only then is the thread joined.
  if (prepare_cancel.load()) {
    ImGui::BeginDisabled();
    big_button(tr("Canceling..."));
    ImGui::EndDisabled();
  } else if (big_button(tr("Cancel"))) {
    prepare_cancel = true;
  }
  ImGui::EndPopup();
}

void App::start_job(int kind) {
  if (!game || job_running.load()) return;
  job_kind = kind;
  // Comes before job_thread is assigned again below, because overwriting the handle of an earlier
  // job would lose the means to join it.
  join_job();
  // The flags are reset before the thread exists, since job_end() may set them at any moment after
  // the start.
  job_running = true;
  job_done = false;
  job_ok = 0;
  {
    std::lock_guard<std::mutex> lock(async_mutex);
    job_progress = 0;
    job_progress_text.clear();
  }
  char err[128] = "";
  auto* start = new JobStart{this, kind, game, primary_disc(), bios_path};
  job_thread = plat_thread_start("kxl-job", 0, job_body, start, err, sizeof err);
  if (!job_thread) {
    delete start;
    // The job could not start: end it as a failure the frame reports.
    std::lock_guard<std::mutex> lock(async_mutex);
    job_message = err;
    job_output.clear();
    // job_ok is still 0 from above, so the frame sees a finished, failed job with the thread error
    // as its message.
    job_running = false;
    job_done = true;
  }
}

void App::stop_helpers() {
  if (updates_thread) plat_thread_join(updates_thread);
  updates_thread = nullptr;
  if (tools_thread) plat_thread_join(tools_thread);
  tools_thread = nullptr;
  // A pid of 0 means no dialog program is running, so there is nothing to signal. Each join in
  // this method blocks until its thread returns.
  if (const int pid = dialog_pid.load()) plat_child_signal_group(pid, 0);
  if (dialog_thread) plat_thread_join(dialog_thread);
  dialog_thread = nullptr;
}

void App::run_dialog_answers() {
  std::vector<std::pair<std::function<void(const std::string&)>, std::string>> ready;
  {
    std::lock_guard<std::mutex> lock(async_mutex);
    // Swapped out so that the actions run without the lock. An action that took async_mutex itself
    // would otherwise deadlock.
    ready.swap(dialog_answers);
  }
  for (auto& [action, path] : ready) action(path);
  if (dialog_thread && !dialog_open.load()) {
    plat_thread_join(dialog_thread);
    dialog_thread = nullptr;
  }
}

namespace {

void open_picker(App& app, const char* description, const char* patterns, std::function<void(const std::string&)> action,
                 bool save, bool folder) {
  // With this variable set, its value is the answer and the action runs at once, inside this call
  // and without a dialog. Otherwise the action runs in a later frame.
  if (const char* forced = std::getenv("KXL_PICK")) {
    action(forced);
    return;
  }
  const std::vector<std::string> globs = split_patterns(patterns);
  // One dialog at a time: a second request while one is open is dropped.
  if (app.dialog_open.load() || app.browser.open) return;
  std::vector<std::string> argv = dialog_argv(description, globs, save, folder);
  if (!argv.empty()) {
    // The last dialog is over but run_dialog_answers() may not have joined its thread yet, so that
    // happens before the handle is reused.
    if (app.dialog_thread) plat_thread_join(app.dialog_thread);
    app.dialog_open = true;
    auto* req = new DialogRequest{&app, std::move(argv), std::move(action)};
    app.dialog_thread = plat_thread_start("kxl-dialog", 0, dialog_body, req);
    if (!app.dialog_thread) {
      delete req;
      app.dialog_open = false;
    }
    return;
  }
  App::Browser& b = app.browser;
  b.open = true;
  b.save = save;
  b.pick_folder = folder;
  b.name.clear();
  b.patterns = globs;
  b.action = std::move(action);
  // The folder is kept between uses, so the browser reopens where it was left; only the first use
  // starts at HOME, or at "/" without one.
  if (b.folder.empty()) {
    const char* home = std::getenv("HOME");
    b.folder = home && *home ? home : "/";
  }
}

}  // namespace

void pick_file(App& app, const char* description, const char* patterns, std::function<void(const std::string&)> action,
               bool save) {
  open_picker(app, description, patterns, std::move(action), save, false);
}

void pick_folder(App& app, std::function<void(const std::string&)> action) {
  open_picker(app, "Folder", "", std::move(action), false, true);
}

void App::draw_file_browser() {
  Browser& b = browser;
  if (b.open && !ImGui::IsPopupOpen("Choose a file")) ImGui::OpenPopup("Choose a file");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.7f, vp->Size.y * 0.7f), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal("Choose a file", nullptr, ImGuiWindowFlags_NoMove)) return;
  std::string chosen;
  bool close = false;
  ImGui::TextUnformatted(b.folder.c_str());
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> dirs, files;
  // With an error code passed in, a folder that cannot be opened yields an empty list instead of
  // an exception, and "../" still leads out of it.
  for (const auto& e : std::filesystem::directory_iterator(b.folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code tec;
    if (e.is_directory(tec)) dirs.push_back(e);
    else if (!b.pick_folder && matches(name, b.patterns)) files.push_back(e);
  }
  auto by_name = [](const auto& x, const auto& y) { return x.path().filename() < y.path().filename(); };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  // Leaves room below the list for one row of buttons, or for two when saving adds the name field.
  const float footer = ImGui::GetFrameHeightWithSpacing() * (b.save ? 2.2f : 1.2f);
  if (ImGui::BeginChild("##files", ImVec2(0, -footer), true)) {
    const std::filesystem::path here(b.folder);
    // The root has no folder above it, so "../" is left out there. A click only changes b.folder;
    // the lists were read earlier, so the new folder shows in the next frame.
    if (here.has_parent_path() && here != here.root_path() && selectable("../"))
      b.folder = here.parent_path().string();
    for (const auto& d : dirs)
      if (selectable((d.path().filename().string() + "/").c_str())) b.folder = d.path().string();
    for (const auto& f : files)
      if (selectable(f.path().filename().string().c_str())) {
        // When saving, a click only fills in the name and the Save button confirms it; when
        // opening, the click is the choice.
        if (b.save) b.name = f.path().filename().string();
        else chosen = f.path().string();
      }
  }
  ImGui::EndChild();
  if (b.save) {
    char name[256];
    std::snprintf(name, sizeof name, "%s", b.name.c_str());
    if (input_text(tr("File name"), name, sizeof name)) b.name = name;
    // A name is a name in this folder, never a path elsewhere.
    if (button(tr("Save")) && !b.name.empty() && b.name.find('/') == std::string::npos && b.name != "." &&
        b.name != "..")
      chosen = join_path(b.folder, b.name);
    ImGui::SameLine();
  }
  if (b.pick_folder) {
    if (button(tr("Use this folder"))) chosen = b.folder;
    ImGui::SameLine();
  }
  if (button(tr("Cancel"))) close = true;
  if (!chosen.empty() || close) {
    b.open = false;
    ImGui::CloseCurrentPopup();
    // The browser is closed and its action moved out before the call, so the action may itself
    // open another picker without being refused or overwritten. A cancel drops the action
    // uncalled.
    auto action = std::move(b.action);
    b.action = nullptr;
    if (!chosen.empty() && action) action(chosen);
  }
  ImGui::EndPopup();
}

}  // namespace kxl
