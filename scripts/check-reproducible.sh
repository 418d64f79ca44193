#!/usr/bin/env bash
# Builds the current commit twice, from two `git clone`s, and compares every
# artefact byte for byte. The two builds differ in everything a build must not
# depend on: the folder (and its depth), the umask of the clone and the build
# (022 against 077), the time zone, the locale, the user (the second runs as
# `nobody` when this script runs as root) and the clock (the second starts
# later). Neither sets SOURCE_DATE_EPOCH, so both take it from the last commit.
#
# Usage: scripts/check-reproducible.sh [--linux-only] [--against-tree] [--work DIR] [--keep]
#   --linux-only    only what is cheap to build twice: the Linux programs and
#                   the .deb (scripts/package --linux-only)
#   --against-tree  take this tree's own packaging build (build/package-linux,
#                   dist/, and build/windows, build/package-windows unless
#                   --linux-only) as the first build, and make only the second;
#                   a tree with uncommitted changes is compared against a clone
#                   carrying the same changes
#   --work DIR      where the clones go (default: a new folder under /tmp)
#   --keep          keep the clones for a closer look (diffoscope A B)
# Exit status: 0 when every artefact is identical, 1 when one differs or is
# missing, 2 on a usage or set-up error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

linux_only=0
against_tree=0
keep=0
work=
while [ $# -gt 0 ]; do
  case $1 in
    --linux-only) linux_only=1 ;;
    --against-tree) against_tree=1 ;;
    --keep) keep=1 ;;
    --work) work=${2:?--work needs a folder}; shift ;;
    -h | --help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "check-reproducible: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

commit=$(git -C "$root" rev-parse HEAD)
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/wf-repro-XXXXXX)
  # Private until the second build's user is let in below.
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
cleanup() {
  if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "check-reproducible: kept $work"; fi
}
trap cleanup EXIT

# The artefacts, relative to a tree: the installers in dist/ with their
# checksums, and the programs and files the installers carry, where the
# packaging build left them. Copies count as well (the packaging folders'
# installers, binaries/server): a copy that differs would show a step that
# rewrites what it copies.
artefacts_linux=(
  build/package-linux/src/wrenfold
  build/package-linux/tools/inspect/wrenfold-inspect
  build/package-linux/shell/gtk_webkit/libwrenfold-bridge.so
  build/package-linux/src/server
  binaries/server
  build/package-linux/cpack/DEB
)
artefacts_windows=(
  build/windows/src/wrenfold.exe
  build/windows/src/WebView2Loader.dll
  build/windows/src/WebView2Loader.LICENSE.txt
  build/package-windows/server/server.exe
  build/package-windows/SETUP
  build/package-windows/MSI
)
# Resolves the placeholders above (the installers' names carry the version)
# and adds every file of dist/.
list_artefacts() {
  local tree=$1 a
  local -a wanted=("${artefacts_linux[@]}")
  [ "$linux_only" = 1 ] || wanted+=("${artefacts_windows[@]}")
  for a in "${wanted[@]}"; do
    case $a in
      */DEB) a=$(cd "$tree" && ls -1 "${a%/DEB}"/*.deb 2>/dev/null | head -1 || true)
             [ -n "$a" ] || a=build/package-linux/cpack/wrenfold_VERSION_amd64.deb ;;
      */SETUP) a=$(cd "$tree" && ls -1 "${a%/SETUP}"/*-setup.exe 2>/dev/null | head -1 || true)
               [ -n "$a" ] || a=build/package-windows/wrenfold-VERSION-x64-setup.exe ;;
      */MSI) a=$(cd "$tree" && ls -1 "${a%/MSI}"/*.msi 2>/dev/null | head -1 || true)
             [ -n "$a" ] || a=build/package-windows/wrenfold-VERSION-x64.msi ;;
    esac
    echo "$a"
  done
  # Linux only: the .deb of dist/ (SHA256SUMS lists the Windows installers
  # too, which a tree's full packaging made and the second build does not).
  local only=()
  [ "$linux_only" = 0 ] || only=(-name '*.deb')
  (cd "$tree" && find dist -maxdepth 1 -type f "${only[@]}" 2>/dev/null | LC_ALL=C sort)
}

# The second build's user: an unprivileged one where this script can switch
# to it, so that nothing of root's (its home, its owner id in archives) can
# pass into the artefacts unnoticed.
as_other=()
other_user=$(id -un)
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  as_other=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --)
  other_user=nobody
else
  echo "check-reproducible: note: not root, so the second build runs as $(id -un) too" >&2
fi

# A second locale that differs from C in collation and case rules (Turkish:
# "i" upper-cases to a dotted capital), compiled into the work folder so that
# nothing of the machine changes. Without the locale sources, plain POSIX.
locale_b=(LANG=POSIX LC_ALL=POSIX)
if command -v localedef >/dev/null && [ -d /usr/share/i18n/locales ] && mkdir -p "$work/locale" &&
  localedef -i tr_TR -f UTF-8 "$work/locale/tr_TR.UTF-8" >/dev/null 2>&1; then
  locale_b=(LOCPATH="$work/locale" LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8)
  # Readable by the second build's user whatever this shell's umask.
  chmod -R a+rX "$work/locale"
fi

# clone DIR UMASK: a clone of this commit at DIR, made under UMASK. With
# --against-tree, uncommitted changes of this tree come along (tracked files
# as a diff, untracked ones as files), so that only the build differs.
clone() {
  local dir=$1 mask=$2
  (
    umask "$mask"
    mkdir -p "$(dirname "$dir")"
    git clone --quiet --no-hardlinks --no-checkout "$root" "$dir"
    git -C "$dir" -c advice.detachedHead=false checkout --quiet "$commit"
    if [ "$against_tree" = 1 ]; then
      git -C "$root" diff --binary HEAD | git -C "$dir" apply --allow-empty --whitespace=nowarn
      git -C "$root" ls-files -z --others --exclude-standard | (cd "$root" && tar -c --null -T - -f -) | tar -x -C "$dir" -f -
    fi
  )
}

# build NAME DIR UMASK self|other ENV...: runs the packaging there in a clean
# environment of ENV, output in WORK/NAME.log.
build() {
  local name=$1 dir=$2 mask=$3 who=$4; shift 4
  local -a prefix=() envs=("$@") args=()
  [ "$who" = self ] || prefix=("${as_other[@]}")
  [ "$linux_only" = 0 ] || args+=(--linux-only)
  local home="$work/home-$name"
  mkdir -p "$home"
  [ "$who" = self ] || [ "$other_user" != nobody ] || chown nobody "$home"
  echo "== build $name: $dir (umask $mask, ${envs[*]}, user $([ "$who" = self ] && id -un || echo "$other_user"))"
  local start=$SECONDS
  if ! "${prefix[@]}" env -i PATH="$PATH" HOME="$home" WF_DEPS_INSTALLED=1 "${envs[@]}" \
    bash -c 'umask "$1"; shift; cd "$1"; shift; exec bash scripts/package "$@"' \
    build "$mask" "$dir" "${args[@]}" >"$work/$name.log" 2>&1; then
    echo "check-reproducible: build $name failed; the end of $work/$name.log:" >&2
    tail -n 40 "$work/$name.log" >&2
    keep=1
    return 1
  fi
  echo "-- build $name took $((SECONDS - start)) s"
}

# The two folders differ in depth and in name; both paths are long enough
# that a path cut to a fixed width would still differ.
dir_b="$work/b/one/two/three/wrenfold-second-clone"
if [ "$against_tree" = 1 ]; then
  dir_a=$root
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=normal)" ]; then
    echo "check-reproducible: note: the tree has uncommitted changes; the second build carries them too"
  fi
else
  dir_a="$work/a"
fi
[ "$other_user" = nobody ] && chmod 755 "$work"

start=$SECONDS
if [ "$against_tree" = 0 ]; then
  clone "$dir_a" 022
fi
clone "$dir_b" 077
if [ "$other_user" = nobody ]; then
  chown -R nobody "$work/b"
  # Only the path down to the clone, not the clone itself, opens to others.
  chmod 755 "$work/b" "$work/b/one" "$work/b/one/two" "$work/b/one/two/three"
fi

# The packages the builds need, once, as this user (who may install them);
# the builds themselves then skip the check (WF_DEPS_INSTALLED).
bash "$root/scripts/install-deps.sh" >"$work/install-deps.log" 2>&1 || {
  echo "check-reproducible: scripts/install-deps.sh failed:" >&2
  tail -n 20 "$work/install-deps.log" >&2
  exit 2
}

status=0
pids=()
if [ "$against_tree" = 0 ]; then
  build a "$dir_a" 022 self TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8 &
  pids+=($!)
  # The second one starts later, so the clocks of the two differ by more
  # than a second.
  sleep 2
fi
build b "$dir_b" 077 other TZ=Pacific/Kiritimati "${locale_b[@]}" &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid" || status=2; done
[ "$status" = 0 ] || { keep=1; exit 2; }

# What differs, for a file that does: sizes, digests, how many bytes, where,
# and, where a tool that is there can say more, what.
describe() {
  local a=$1 b=$2
  echo "   A $(stat -c %s "$a") bytes $(sha256sum <"$a" | cut -c1-16)"
  echo "   B $(stat -c %s "$b") bytes $(sha256sum <"$b" | cut -c1-16)"
  local n
  n=$(cmp -l "$a" "$b" 2>/dev/null | wc -l || true)
  echo "   $n bytes differ; first offsets (decimal, octal A, octal B):"
  cmp -l "$a" "$b" 2>/dev/null | head -n 5 | sed 's/^/     /' || true
  case $a in
    *.deb)
      if command -v dpkg-deb >/dev/null; then
        diff <(dpkg-deb --fsys-tarfile "$a" | tar -tv --full-time) \
             <(dpkg-deb --fsys-tarfile "$b" | tar -tv --full-time) | head -n 12 | sed 's/^/   /' || true
        diff <(ar tv "$a") <(ar tv "$b") | head -n 8 | sed 's/^/   /' || true
      fi ;;
    *.msi)
      if command -v msiinfo >/dev/null; then
        diff <(msiinfo suminfo "$a") <(msiinfo suminfo "$b") | sed 's/^/   /' || true
        diff <(msiinfo export "$a" Property) <(msiinfo export "$b" Property) | sed 's/^/   /' || true
      fi ;;
    *.txt | */SHA256SUMS)
      diff "$a" "$b" | head -n 12 | sed 's/^/   /' || true ;;
    *)
      diff <(strings -a -n 8 "$a") <(strings -a -n 8 "$b") | grep '^[<>]' | head -n 8 | sed 's/^/   /' || true ;;
  esac
}

echo "== comparing (A: $dir_a, B: $dir_b)"
mapfile -t list_a < <(list_artefacts "$dir_a")
mapfile -t list_b < <(list_artefacts "$dir_b")
mapfile -t all < <(printf '%s\n' "${list_a[@]}" "${list_b[@]}" | awk '!seen[$0]++')
same=0
differ=0
for rel in "${all[@]}"; do
  a="$dir_a/$rel" b="$dir_b/$rel"
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    printf 'MISSING    %s (%s)\n' "$rel" "$([ -f "$a" ] && echo "not in B" || echo "not in A")"
    differ=$((differ + 1))
  elif cmp -s "$a" "$b"; then
    printf 'identical  %s  %s\n' "$(sha256sum <"$a" | cut -c1-16)" "$rel"
    same=$((same + 1))
  else
    printf 'DIFFERS    %s\n' "$rel"
    describe "$a" "$b"
    differ=$((differ + 1))
  fi
done
echo "== $same identical, $differ differ or missing, of ${#all[@]} artefacts ($((SECONDS - start)) s)"
[ "$differ" = 0 ] || { keep=1; exit 1; }
