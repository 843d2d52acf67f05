#!/usr/bin/env bash
# Checks the layers of src/: each folder's DEPS file names the folders its
# files may include (besides its own), the DEPS files admit no loop, and only
# the folders whose DEPS say "gtk" include GTK, GDK or WebKit headers.
# Usage: check_layers.sh [SRC_DIR]. Prints one line per broken rule; exits 1.
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
cd "$src"

declare -A allowed gtk is_folder
status=0
folders=()
for dir in */; do
  f=${dir%/}
  folders+=("$f")
  is_folder[$f]=1
  if [[ ! -f $f/DEPS ]]; then
    echo "src/$f: no DEPS file (list the folders it may include)" >&2
    status=1
    continue
  fi
  allowed[$f]=" $f "
  while read -r word _; do
    [[ -z $word || $word == \#* ]] && continue
    if [[ $word == gtk ]]; then gtk[$f]=1; else allowed[$f]+="$word "; fi
  done < "$f/DEPS"
done

# Includes.
for f in "${folders[@]}"; do
  [[ -n ${allowed[$f]:-} ]] || continue
  while IFS=: read -r file line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]*)\.\.(/|\\) ]]; then
      # A relative climb reaches any folder whatever the include paths say.
      echo "src/$file:$line: includes ${text#*include } with \"..\": name the folder instead" >&2
      status=1
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*(\"|\<)([^/\"\>]+)/ ]] &&
      [[ ${BASH_REMATCH[1]} == '"' || -n ${is_folder[${BASH_REMATCH[2]}]:-} ]]; then
      # Quoted includes name a layer; the angle-bracket form is checked when it names one too.
      target=${BASH_REMATCH[2]}
      if [[ ${allowed[$f]} != *" $target "* ]]; then
        echo "src/$file:$line: includes ${text#*include } but src/$f/DEPS allows only:${allowed[$f]}" >&2
        status=1
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(gtk|gdk|webkit2|JavaScriptCore|jsc)/ ]]; then
      if [[ -z ${gtk[$f]:-} ]]; then
        echo "src/$file:$line: includes ${text#*include } but only the shell may include GTK or WebKit (src/$f/DEPS has no \"gtk\")" >&2
        status=1
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' -r "$f" --include='*.cpp' --include='*.hpp' --include='*.h' | sed 's/:/:/')
done

# No loop among the DEPS files: peel off folders whose allowed folders are all peeled.
declare -A done_
left=("${folders[@]}")
while ((${#left[@]})); do
  next=()
  for f in "${left[@]}"; do
    ok=1
    for dep in ${allowed[$f]:-}; do
      [[ $dep == "$f" || $dep == generated ]] && continue
      [[ -n ${done_[$dep]:-} ]] || ok=0
    done
    if ((ok)); then done_[$f]=1; else next+=("$f"); fi
  done
  if ((${#next[@]} == ${#left[@]})); then
    echo "src: the DEPS files of ${next[*]} include each other in a loop (or name a folder without DEPS)" >&2
    status=1
    break
  fi
  left=("${next[@]+"${next[@]}"}")
done
exit $status
