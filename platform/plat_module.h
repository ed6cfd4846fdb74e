// Loadable modules (BIOS modules, native overlay modules, plugins).
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatModule;
// Loads the module at `path` with all its symbols bound now. Null on failure,
// with "cannot load <path>: <loader's reason>" in err.
PlatModule* plat_module_open(const char* path, char* err, size_t err_len);
// Same, with only the loader's reason in err (callers that word the
// message themselves).
PlatModule* plat_module_open_reason(const char* path, char* reason, size_t reason_len);
// 1 while the module at `path` is loaded in this process (by anyone).
int plat_module_is_loaded(const char* path);
// Address of `name` in the module, null when absent (or null m).
void* plat_module_symbol(PlatModule* m, const char* name);
// Same, with the reason in err when it is absent.
void* plat_module_symbol_err(PlatModule* m, const char* name, char* err, size_t err_len);
// Unloads the module and frees the handle (null is fine).
void plat_module_close(PlatModule* m);

// ---- modules only the user could have written --------------------------------
// Loads the module at `path` only when neither it nor the folder holding it
// is a link, both belong to the user this process runs as, and neither is
// writable by group or others; the file is opened without following links
// and loaded through that open descriptor, so the file checked is the file
// loaded. That descriptor stays open until plat_module_close. Null on
// refusal with the reason in `reason`; *unsafe (when given) is 1 when the
// checks refused it, 0 when the loader did.
PlatModule* plat_module_open_checked(const char* path, char* reason, size_t reason_len, int* unsafe);

// Calls fn(name, address, ctx) for every function the module defines and
// exports, in the order of its dynamic symbol table. The number of exports
// walked, or -1 when the module has no dynamic symbol table.
typedef void (*PlatModuleExportFn)(const char* name, void* address, void* ctx);
int plat_module_exports(PlatModule* m, PlatModuleExportFn fn, void* ctx);

// The bounds [*lo, *hi) of the executable segment of the loaded object (the
// program or a shared library) that holds `address`. 0 when no loaded
// object's executable segment holds it.
int plat_module_code_range(const void* address, uintptr_t* lo, uintptr_t* hi);

// The unwind table index (the .eh_frame_hdr section) of the loaded object
// that holds `pc`; null when none holds it or it has none. Takes no lock and
// allocates nothing, so a signal handler may ask.
const void* plat_module_unwind_index(const void* pc);
