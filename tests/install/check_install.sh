#!/bin/sh
# Installs the build into a fresh folder, then builds an outside C program with nothing but the
# installed tree and pkg-config, checks that every installed header compiles alone in C and C++ with
# the one include folder the .pc file gives, and runs the program on a WAV file.
# usage: check_install.sh BUILD_DIR SOURCE_DIR speech.wav
set -e
BUILD=$1 SRC=$2 WAV=$3
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cmake --install "$BUILD" --prefix "$DIR/prefix" > "$DIR/install.log"
export PKG_CONFIG_PATH="$DIR/prefix/lib/pkgconfig"
FLAGS=$(pkg-config --cflags libdravik)
LIBS=$(pkg-config --libs libdravik)
for h in $(cd "$DIR/prefix/include/dravik" && ls *.h); do
    printf '#include <%s>\nint main(void) { return 0; }\n' "$h" > "$DIR/one.c"
    cc -std=c11 -Wall -Wextra -Werror $FLAGS -c "$DIR/one.c" -o "$DIR/one_c.o"
    c++ -std=c++17 -Wall -Wextra -Werror $FLAGS -x c++ -c "$DIR/one.c" -o "$DIR/one_cpp.o"
done
cc -std=c11 -Wall -Wextra -Werror $FLAGS $(pkg-config --cflags sndfile) "$SRC/tests/install/audio_only.c" \
    -o "$DIR/audio_only" $LIBS $(pkg-config --libs sndfile)
LD_LIBRARY_PATH="$DIR/prefix/lib" "$DIR/audio_only" "$WAV" "$DIR/out.wav"
test -s "$DIR/out.wav"
"$DIR/prefix/bin/orvela-process" -q "$WAV" -o "$DIR/tool.wav"
test -s "$DIR/tool.wav"
echo "installed tree works"
