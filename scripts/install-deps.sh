#!/bin/sh
# Installs the Debian 12 packages whose programs the build, the demo, the tests, the benchmark and the fuzz
# targets call, when they are missing. apt-get needs root: run as root, or as a user who may use sudo.
# Wine runs as wine64 (with wineserver from libwine); Debian's wine package is not needed, nor wanted.
set -e
packages="
cmake make g++ pkg-config googletest libgtest-dev
g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
wine64 wine64-preloader wine32:i386 wine32-preloader:i386 qemu-user-static
xvfb xauth
x11-utils
imagemagick
locales
mount
clang libclang-rt-14-dev llvm python3
zlib1g-dev libdeflate-dev nsis bzip2 xz-utils time
openssl osslsigncode
nlohmann-json3-dev dpkg-dev lintian groff-base
"
# What calls what:
#   cmake, ctest, make, g++, pkg-config, googletest  the host build and the tests (build/host, build/asan)
#   *-mingw-w64-*                                    build/win32 (the shipped stub) and build/win64
#   wine64                                           wine64, wineserver: the Windows tests and the demo
#   wine64-preloader                                 reserves Wine's fixed addresses before anything else can
#                                                    take them: without it one Wine start in some thousands
#                                                    fails at once, silently (wine64 only suggests it)
#   wine32:i386, wine32-preloader:i386               the 32-bit half of Wine, which runs the shipped 32-bit
#                                                    setup and its unit tests; without its preloader a start
#                                                    under emulation takes a minute instead of seconds
#   qemu-user-static                                 qemu-i386-static: runs Wine's 32-bit half where the kernel
#                                                    runs no 32-bit code (registered by scripts/emu32.sh while
#                                                    the tests run; the package registers no i386 on amd64)
#   xvfb, xauth                                      xvfb-run: the Windows tests and the demo without a display
#   x11-utils                                        xdpyinfo: the demo asks whether the display is usable
#   imagemagick                                      import: the demo's picture of the dialog
#   locales                                          locale-gen: the German and Russian locales of the tests
#   mount                                            mount, umount: the small test drives (as root)
#   clang, libclang-rt-14-dev, llvm, python3         make fuzz (python3 seeds the decoder targets)
#   zlib1g-dev ... time                              make bench
#   openssl, osslsigncode                            the test of a signed setup: a throwaway certificate, signing
#                                                    and verifying (and how a release is signed, see docs/signing.md)
#   nlohmann-json3-dev                               the JSON of mksetup --json (a header library: build only)
#   dpkg-dev, lintian                                make deb: dpkg-shlibdeps for its dependencies; the check
#   groff-base                                       groff: the test that the man page and --help agree
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# A package counted as installed whose programs are not all there any more is installed again.
broken=""
for p in $packages; do
  case " $missing " in *" $p "*) continue ;; esac
  for f in $(dpkg-query -L "$p" 2>/dev/null | grep -E '^/usr/(bin|lib/wine)/'); do
    if [ ! -e "$f" ]; then
      broken="$broken $p"
      break
    fi
  done
done

has_locales() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$' && locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'
}

SUDO=""
if [ "$(id -u)" != 0 ]; then
  if [ -n "$missing$broken" ] || ! has_locales; then
    if ! command -v sudo >/dev/null; then
      echo "install-deps.sh: packages are missing ($(echo $missing $broken)) and installing them needs root: run 'make' as root once, or install sudo" >&2
      exit 1
    fi
  fi
  SUDO=sudo
fi

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  # The 32-bit packages come from the i386 architecture beside the machine's own.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
if [ -n "$broken" ]; then
  echo "Installing again (a program of theirs is missing):$broken"
  [ -n "$missing" ] || $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends --reinstall $broken >/dev/null
fi
# A German and a Russian locale, so that Wine can report a German system (its language) and a Russian one
# (another ANSI code page) in the tests.
if ! has_locales; then
  for l in de_DE en_US ru_RU; do
    $SUDO sed -i "s/^# *$l.UTF-8 UTF-8/$l.UTF-8 UTF-8/" /etc/locale.gen
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen || echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  done
  $SUDO locale-gen >/dev/null
fi
