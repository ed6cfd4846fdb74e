# Guest (MIPS) programs of our own, built at build time with Debian's
# mipsel cross compiler and packed into PS-X EXE files.
#   kelvane_guest_exe(<name> SOURCES <files…>)
# produces ${KELVANE_GUEST_OUT}/<name>.exe and a target guest_<name>.
set(KELVANE_GUEST_OUT ${CMAKE_BINARY_DIR}/guest)
file(MAKE_DIRECTORY ${KELVANE_GUEST_OUT})
