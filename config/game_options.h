// Game options: choices the player makes inside the game that the game
// keeps only in guest RAM (one or two bytes each), made to persist across
// runs. game_options.toml beside game.toml declares the fields; at exit their
// current values go to "<id>.options" in the card folder (key=value lines,
// format version 1); at the next start the values are read back, checked
// against each field's bounds, and psx_game_option_store answers them in
// place of the game's own initialising store.
//
// The runtime table holds up to 32 options, configured once by start-up
// before the guest runs; the file is written once, at exit. Main thread
// (start-up, the exit handlers, the diagnostics server's handler).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KelvaneV4 {

// One [[option]] of game_options.toml, in file order.
struct GameOption {
  std::string name;
  uint32_t addr = 0;
  uint32_t size = 1;           // 1 or 2 bytes, little-endian
  uint32_t init_store_pc = 0;  // the game's initialising store; 0 when absent
  bool has_range = false;      // max was given
  int64_t min = 0;
  int64_t max = 0;
};

// The options of game_options.toml; an empty path or nothing at the path
// gives none. Throws std::runtime_error with the message (its first line
// exact, then the file and line of the value) on a syntax error, a missing
// or mistyped key, a size other than 1 or 2, max below min, a bound outside
// the signed 32-bit range, or a hexadecimal text that does not convert.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

// The persisted file's name for a game id: "<id>.options" when the id is a
// plain file name (letters, digits, ".", "_", "-", not starting with "."),
// else "game.options", so no id can name a file outside the card folder.
std::string game_options_file_name(std::string_view id);

}  // namespace KelvaneV4

enum : int { GAME_OPTIONS_MAX = 32, GAME_OPTIONS_PATH_MAX = 1023, GAME_OPTIONS_NAME_MAX = 31 };

// Arms the table from parallel lists (bounds lists may be null: no bound)
// and reads the persisted file at `path`. Keeps the first 32 options; a null
// name becomes "f", names are cut to 31 characters, a size other than 2 is
// 1. Returns the number armed: 0 for a null path or no options, -1 (nothing
// armed) for a path longer than 1023 characters.
int game_options_configure(const char* path, const uint32_t* addrs, const uint32_t* sizes, const char* const* names,
                           const int32_t* mins, const int32_t* maxs, int count);

// The value the game should store at `addr`: the remembered value of the
// first option at that physical address when one was loaded, else `value`.
extern "C" uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// How the fields' current values are read in guest RAM: the memory map's
// byte read, handed over by the host at start-up. Until then (and for null)
// every field reads 0.
typedef uint8_t (*GameOptionsByteReader)(uint32_t addr);
void game_options_set_reader(GameOptionsByteReader read_byte);

// Writes the persisted file from the fields' current values in guest RAM,
// through a temporary file and a rename. Nothing is written without options,
// or when every value is 0 and nothing was loaded at start. Returns 0, or -1
// when the file could not be replaced (the old one stays; one line on
// standard error says so, once).
int game_options_save_now();

// The JSON report of the whole state for diagnostics, always a complete
// object ending "]}": fields that do not fit are left out. Returns the
// length written (without the terminating zero); 0 with an empty text when
// not even the object's head fits.
int game_options_debug_json(char* buf, int size);
