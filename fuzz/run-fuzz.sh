#!/bin/sh
# Runs every fuzz target for a bounded time each.
#
#   fuzz/run-fuzz.sh SECONDS [BUILD] [WORKERS]
#
# SECONDS is the time per target; BUILD the build directory configured with clang and
# TAVORN_FUZZ=ON (default $TAVORN_FUZZ_BUILD, else build-fuzz in the repository), where
# the targets are built if needed; WORKERS (default 1) the number of fuzzing processes
# per target.  Each target is seeded with the archives of the shared corpus beside the
# repository when it is present, with the test fixtures and samples and with the inputs
# kept in fuzz/regressions; what a run adds to its corpus is kept under
# $TAVORN_FUZZ_WORK (default BUILD/fuzz-work) for the next run.  A crash, leak or hang
# leaves its input in WORK/TARGET/artifacts and makes the script exit with 1.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 SECONDS [BUILD] [WORKERS]" >&2
    exit 2
fi
seconds=$1
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-${TAVORN_FUZZ_BUILD:-$repo/build-fuzz}}
workers=${3:-1}
case $build in
    /*) ;;
    *) build=$(pwd)/$build ;;
esac
work=${TAVORN_FUZZ_WORK:-$build/fuzz-work}
corpus=$repo/../shared/corpus

if [ ! -x "$build/ZipScanFuzz" ] && [ ! -x "$build/fuzz/ZipScanFuzz" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTAVORN_FUZZ=ON \
        -DTAVORN_TESTS=OFF >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target ZipScanFuzz LhaScanFuzz \
    ArjScanFuzz ArcScanFuzz TarScanFuzz PackedTarFuzz NestedZipFuzz CabScanFuzz RarScanFuzz FatScanFuzz IsoScanFuzz \
    SevenZipScanFuzz LzmaDecodeFuzz SfxScanFuzz NameRulesFuzz ShortNamesFuzz StartPathFuzz >/dev/null || exit 1

# Copies the files under DIR whose names end in one of the extensions (any case) into
# SEEDS; DIR may be absent.
copy_seeds() {
    from=$1
    seeds=$2
    shift 2
    [ -d "$from" ] || return 0
    for ext in "$@"; do
        # Names that recur in different directories stay apart by their path's sum.
        find "$from" -type f -iname "*.$ext" -size -4M -exec sh -c '
            for f; do
                cp "$f" "$0/$(printf %s "$f" | cksum | cut -d" " -f1)-${f##*/}"
            done' "$seeds" {} +
    done
}

status=0
for target in ZipScanFuzz LhaScanFuzz ArjScanFuzz ArcScanFuzz TarScanFuzz PackedTarFuzz NestedZipFuzz CabScanFuzz RarScanFuzz \
    FatScanFuzz IsoScanFuzz SevenZipScanFuzz LzmaDecodeFuzz SfxScanFuzz NameRulesFuzz ShortNamesFuzz StartPathFuzz; do
    binary=$build/fuzz/$target
    [ -x "$binary" ] || binary=$build/$target
    # The longest input each target takes: operands are short, archives and directories
    # long.
    case $target in
        ZipScanFuzz) kind=zip; exts="zip exe"; maxlen=65536 ;;
        LhaScanFuzz) kind=lha; exts="lzh lha"; maxlen=65536 ;;
        ArjScanFuzz) kind=arj; exts="arj"; maxlen=65536 ;;
        ArcScanFuzz) kind=arc; exts="arc pak"; maxlen=65536 ;;
        TarScanFuzz) kind=tar; exts="tar"; maxlen=65536 ;;
        PackedTarFuzz) kind=packed-tar; exts=""; maxlen=65536 ;;
        NestedZipFuzz) kind=nested; exts=""; maxlen=65536 ;;
        CabScanFuzz) kind=cab; exts="cab"; maxlen=65536 ;;
        RarScanFuzz) kind=rar; exts="rar"; maxlen=65536 ;;
        FatScanFuzz) kind=fat; exts="img ima vfd dsk flp"; maxlen=262144 ;;
        IsoScanFuzz) kind=iso; exts="iso"; maxlen=131072 ;;
        SevenZipScanFuzz) kind=7z; exts="7z"; maxlen=65536 ;;
        LzmaDecodeFuzz) kind=lzma; exts=""; maxlen=65536 ;;
        SfxScanFuzz) kind=sfx; exts="exe"; maxlen=65536 ;;
        NameRulesFuzz) kind=names; exts=""; maxlen=65536 ;;
        ShortNamesFuzz) kind=aliases; exts=""; maxlen=65536 ;;
        StartPathFuzz) kind=start-path; exts=""; maxlen=16384 ;;
    esac
    dir=$work/$target
    mkdir -p "$dir/corpus" "$dir/seeds" "$dir/artifacts"
    if [ -n "$exts" ]; then
        # shellcheck disable=SC2086
        copy_seeds "$corpus" "$dir/seeds" $exts
        # shellcheck disable=SC2086
        copy_seeds "$repo/tests/fixtures" "$dir/seeds" $exts
        # shellcheck disable=SC2086
        copy_seeds "$repo/samples" "$dir/seeds" $exts
    elif [ "$kind" = names ]; then
        printf 'README.TXT\n*.TXT' >"$dir/seeds/plain"
        printf 'C:\\DOS\\SUB.DIR\\LONGFILENAME.TEXT\n*.T?' >"$dir/seeds/path"
        printf '../a/./b..c\n??.*' >"$dir/seeds/dots"
        printf ' D:name.tar.gz\nNAME.*Z' >"$dir/seeds/drive"
    fi
    # The seeds of the other targets are the kept inputs below.
    if [ -d "$repo/fuzz/regressions/$kind" ]; then
        find "$repo/fuzz/regressions/$kind" -type f ! -name '*.md' -exec cp {} "$dir/seeds"/ \;
    fi
    echo "== $target: $seconds s, $workers worker(s)"
    if [ "$workers" -gt 1 ]; then
        mode="-fork=$workers"
    else
        mode=""
    fi
    # shellcheck disable=SC2086
    "$binary" $mode -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
        "$dir/corpus" "$dir/seeds" >"$dir/log" 2>&1
    result=$?
    # The last progress line carries the number of inputs run (#N), in either mode.
    grep -E '^#[0-9]+' "$dir/log" | tail -1
    grep -E 'ERROR|SUMMARY' "$dir/log" | head -5
    if [ $result -ne 0 ]; then
        echo "$target failed (exit $result); see $dir/log and $dir/artifacts" >&2
        status=1
    fi
done
exit $status
