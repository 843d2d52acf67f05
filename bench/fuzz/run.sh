#!/bin/sh
# Runs the SKILL.md fuzz target for a while (default 60 s). Not part of CI.
#   bench/fuzz/run.sh [seconds]
# With a clang that can build the code it is a libFuzzer run (with ASan and
# UBSan); otherwise the target is built with g++ under ASan and UBSan and
# driven by driver.cpp, which mutates the seeds with the format's tokens.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-60}
out="$root/build/fuzz"
mkdir -p "$out/corpus"
srcs="$here/skill_md_fuzz.cpp $root/src/skills/skill_md.cpp $root/src/platform/text.cpp"
libs="-lfmt"
printf -- '---\nname: my-skill\ndescription: "Does \\u00e9 things" # c\nmetadata:\n  pellora-interpreters: .py=python .ts=tsx\ntags: [a, '"'"'b, c'"'"']\nk:\n  - x\n  - "y"\nm:\n  a: 1\n  b: ~\nf: >-\n  a\n\n  b\nlit: |\n  x\n   y\nplain: one\n  two\n---\nBody\n' > "$out/corpus/seed1"
printf -- '\357\273\277---\r\nx: |+\r\n  a\r\n---\r\n' > "$out/corpus/seed2"
printf -- '---\nname: ab\ndescription: d\ndisable-model-invocation: true\nuser-invocable: false\nargument-hint: "[x]"\n---\n' > "$out/corpus/seed3"
if ${CXX_FUZZ:-clang++} -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" $srcs $libs -o "$out/skill_md_fuzz" 2>"$out/clang.log"; then
  exec "$out/skill_md_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=5 "$out/corpus"
fi
echo "clang could not build the target (see $out/clang.log); using g++ with the token driver" >&2
g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$root/src" \
  $srcs "$here/driver.cpp" $libs -o "$out/skill_md_fuzz_driver"
exec "$out/skill_md_fuzz_driver" "$secs" "$out"/corpus/*
