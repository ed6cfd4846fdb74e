# Guest (MIPS) programs of our own, built at build time with Debian's
# mipsel cross compiler and packed into PS-X EXE files.
#   kelvane_guest_exe(<name> SOURCES <files…> [GUARD <bytes>] [SYMBOLS] [LDSCRIPT <file>])
# produces ${KELVANE_GUEST_OUT}/<name>.exe and a target guest_<name>; with
# SYMBOLS also <name>.sym, the program's symbols as nm prints them
# ("address type name" lines), for tests that need its labels; every
# program joins guest_all, which tests that read guest programs depend on.
# LDSCRIPT replaces guest/lib/psx.ld for a program whose code and data must
# sit at fixed addresses.
# Sources are assembly (.S, through the C preprocessor) or freestanding C;
# crt0, the block helpers and the linker script in guest/lib come with every
# program.
set(KELVANE_GUEST_OUT ${CMAKE_BINARY_DIR}/guest)
file(MAKE_DIRECTORY ${KELVANE_GUEST_OUT})
# The discs made here are our tests' and developer samples' own: the
# launcher's disc scan passes over a folder holding this file (the name is
# kxl::kTestDiscsMarker), so a run from the build tree never offers them.
file(WRITE ${KELVANE_GUEST_OUT}/.kelvane-test-discs
     "The discs of Kelvane's own tests; the launcher's disc scan passes over this folder.\n")

find_program(KELVANE_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)
find_program(KELVANE_MIPS_NM mipsel-linux-gnu-nm REQUIRED)
set(KELVANE_GUEST_LIB ${CMAKE_SOURCE_DIR}/guest/lib)
set(KELVANE_GUEST_CFLAGS
  -march=r3000 -mabi=32 -mno-abicalls -fno-pic -msoft-float -mfp32 -EL
  -nostdlib -ffreestanding -fno-builtin -O2 -G0 -Wall -Wextra
  -fno-asynchronous-unwind-tables -fno-stack-protector
  -I${KELVANE_GUEST_LIB})

if(NOT TARGET guest_all)
  add_custom_target(guest_all)
endif()

function(kelvane_guest_exe name)
  cmake_parse_arguments(KG "SYMBOLS" "GUARD;LDSCRIPT" "SOURCES" ${ARGN})
  set(ldscript ${KELVANE_GUEST_LIB}/psx.ld)
  if(KG_LDSCRIPT)
    get_filename_component(ldscript ${KG_LDSCRIPT} ABSOLUTE)
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj)
  file(MAKE_DIRECTORY ${objdir})
  set(objs)
  foreach(src IN LISTS KG_SOURCES ITEMS ${KELVANE_GUEST_LIB}/crt0.S ${KELVANE_GUEST_LIB}/mem.c)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${objdir}/${base}.o)
    # The compiler's dependency file makes a changed header rebuild the
    # objects that include it.
    add_custom_command(OUTPUT ${obj}
      COMMAND ${KELVANE_MIPS_CC} ${KELVANE_GUEST_CFLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} ${KELVANE_GUEST_LIB}/kelvane_test.h
      DEPFILE ${obj}.d
      COMMENT "Guest compile ${name}: ${base}" VERBATIM)
    list(APPEND objs ${obj})
  endforeach()

  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${KELVANE_MIPS_CC} ${KELVANE_GUEST_CFLAGS} -static -no-pie -Wl,--no-warn-rwx-segments
            -T ${ldscript} -Wl,--build-id=none -o ${elf} ${objs}
    DEPENDS ${objs} ${ldscript}
    COMMENT "Guest link ${name}" VERBATIM)

  set(pack_args)
  if(DEFINED KG_GUARD)
    set(pack_args --guard ${KG_GUARD})
  endif()
  set(exe ${KELVANE_GUEST_OUT}/${name}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND psxexe_pack ${pack_args} ${elf} ${exe}
    DEPENDS ${elf} psxexe_pack
    COMMENT "Guest pack ${name}.exe" VERBATIM)

  set(outputs ${exe})
  if(KG_SYMBOLS)
    set(sym ${KELVANE_GUEST_OUT}/${name}.sym)
    add_custom_command(OUTPUT ${sym}
      COMMAND sh -c "\"$0\" \"$1\" > \"$2\"" ${KELVANE_MIPS_NM} ${elf} ${sym}
      DEPENDS ${elf}
      COMMENT "Guest symbols ${name}.sym" VERBATIM)
    list(APPEND outputs ${sym})
  endif()
  add_custom_target(guest_${name} ALL DEPENDS ${outputs})
  add_dependencies(guest_all guest_${name})
endfunction()

# kelvane_guest_disc(<name> EXE <guest program> DIR <folder> [BOOT <8.3 name>]
#                   [FILES <name> <path>…] [MOVIE] [GAME_TOML <template>])
# A console disc of ours: an ISO9660 file system with a SYSTEM.CNF that
# boots the program as BOOT (default <NAME>.EXE), plus the extra files, in the three
# forms a player's disc comes in (<name>.iso, <name>.cue/.bin, <name>.chd)
# in DIR. Target disc_<name>.
# MOVIE makes the movie disc instead: the file system holds MOVIE.STR, whose
# extent the movie tool fills with interleaved video and XA audio sectors,
# and a CD-DA track follows; an ISO cannot hold that, so the disc comes as
# CUE/BIN (<name>.bin, <name>_02.bin) and CHD only.
# GAME_TOML writes DIR/game.toml from the template, each @label@ replaced by
# that symbol's address in the program (which needs SYMBOLS; see
# cmake/GameLabels.cmake).
function(kelvane_guest_disc name)
  cmake_parse_arguments(KD "MOVIE" "EXE;DIR;BOOT;GAME_TOML" "FILES" ${ARGN})
  find_program(KELVANE_GENISOIMAGE genisoimage REQUIRED)
  string(TOUPPER ${name} upper)
  if(NOT KD_BOOT)
    set(KD_BOOT ${upper}.EXE)
  endif()
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${name}_fs)
  set(iso ${KD_DIR}/${name}.iso)
  set(bin ${KD_DIR}/${name}.bin)
  set(cue ${KD_DIR}/${name}.cue)
  set(chd ${KD_DIR}/${name}.chd)
  file(MAKE_DIRECTORY ${KD_DIR} ${stage})
  file(WRITE ${stage}/SYSTEM.CNF "BOOT = cdrom:\\${KD_BOOT};1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n")
  set(copies)
  set(deps)
  list(LENGTH KD_FILES nfiles)
  if(nfiles GREATER 0)
    math(EXPR last "${nfiles} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET KD_FILES ${i} fname)
      list(GET KD_FILES ${j} fpath)
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${fpath} ${stage}/${fname})
      list(APPEND deps ${fpath})
    endforeach()
  endif()
  if(KD_MOVIE)
    # The movie's plain image is only a step towards its two-track disc: it
    # stays out of the program's folder, where the launcher looks for discs.
    set(iso ${CMAKE_CURRENT_BINARY_DIR}/${name}_work/${name}_fs.iso)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}_work)
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_MOVIE.STR)
    add_custom_command(OUTPUT ${placeholder}
      COMMAND kelvane_movie_disc placeholder ${placeholder}
      DEPENDS kelvane_movie_disc
      COMMENT "Disc ${name}: room for the movie" VERBATIM)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${placeholder} ${stage}/MOVIE.STR)
    list(APPEND deps ${placeholder})
  endif()
  add_custom_command(OUTPUT ${iso}
    COMMAND ${CMAKE_COMMAND} -E copy ${KELVANE_GUEST_OUT}/${KD_EXE}.exe ${stage}/${KD_BOOT}
    ${copies}
    COMMAND ${KELVANE_GENISOIMAGE} -quiet -iso-level 1 -sysid PLAYSTATION -V KELVANE_${upper}
            -A KELVANE -o ${iso} ${stage}
    DEPENDS guest_${KD_EXE} ${KELVANE_GUEST_OUT}/${KD_EXE}.exe ${deps}
    COMMENT "Disc ${name}: ISO9660 image" VERBATIM)
  if(KD_MOVIE)
    set(bin2 ${KD_DIR}/${name}_02.bin)
    add_custom_command(OUTPUT ${bin} ${bin2} ${cue}
      COMMAND kelvane_movie_disc build ${iso} ${bin} ${bin2} ${cue}
      DEPENDS ${iso} kelvane_movie_disc
      COMMENT "Disc ${name}: the movie's two tracks, CUE/BIN" VERBATIM)
  else()
    add_custom_command(OUTPUT ${bin} ${cue}
      COMMAND kelvane_iso_to_bin ${iso} ${bin} ${cue}
      DEPENDS ${iso} kelvane_iso_to_bin
      COMMENT "Disc ${name}: CUE/BIN" VERBATIM)
  endif()
  add_custom_command(OUTPUT ${chd}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${chd}
    COMMAND kelvane_cue_to_chd ${cue} ${chd}
    DEPENDS ${bin} ${cue} kelvane_cue_to_chd
    COMMENT "Disc ${name}: CHD" VERBATIM)
  set(game_toml)
  if(KD_GAME_TOML)
    get_filename_component(template ${KD_GAME_TOML} ABSOLUTE)
    set(game_toml ${KD_DIR}/game.toml)
    add_custom_command(OUTPUT ${game_toml}
      COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${template} -DSYMBOLS=${KELVANE_GUEST_OUT}/${KD_EXE}.sym -DOUT=${game_toml}
              -P ${CMAKE_SOURCE_DIR}/cmake/GameLabels.cmake
      DEPENDS ${template} guest_${KD_EXE} ${KELVANE_GUEST_OUT}/${KD_EXE}.sym ${CMAKE_SOURCE_DIR}/cmake/GameLabels.cmake
      COMMENT "Disc ${name}: game.toml" VERBATIM)
  endif()
  add_custom_target(disc_${name} ALL DEPENDS ${iso} ${cue} ${bin} ${chd} ${game_toml})
endfunction()
