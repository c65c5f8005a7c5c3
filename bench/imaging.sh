#!/usr/bin/env bash
# Shrinking a 6000x4000 picture to 500x333 with the Mitchell filter: imgresize
# (the resampler the cover picture goes through) beside ImageMagick's
# `convert -filter Mitchell -resize` and vips' `resize --kernel mitchell` and
# `vipsthumbnail`, in the same run, each reading and writing binary PPM.
# imgresize also runs with --reference, which evaluates every channel sum in
# extended precision (x87), to show what that evaluation costs and that the
# fast path gives the same bytes. Runs alternate; medians and ratios are
# printed. Goal: faster than ImageMagick while bit-exact to the model.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/timing.sh
build=${BUILD_DIR:-build}
runs=${RUNS:-5}
cmake --build "$build" --target imgresize >/dev/null
ours=$build/bin/imgresize

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Photo-like content: a plasma cloud, enlarged, with fine grain on top.
/usr/bin/convert -seed 7 -size 750x500 plasma:fractal -resize '6000x4000!' \
  -attenuate 0.4 +noise Gaussian -depth 8 "$tmp/in.ppm"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", b - a}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

declare -A times
names=(ours reference magick magick1 vips vipsthumb)
resize_fast=()
resize_ref=()
for i in $(seq "$runs"); do
  s=$(now); "$ours" --time "$tmp/in.ppm" "$tmp/ours.ppm" 500 333 2>"$tmp/t1"; e=$(now)
  times[ours]+="$(elapsed "$s" "$e") "
  resize_fast+=("$(sed -n 's/.*resize \([0-9.]*\) ms.*/\1/p' "$tmp/t1")")

  s=$(now); "$ours" --time --reference "$tmp/in.ppm" "$tmp/ref.ppm" 500 333 2>"$tmp/t2"; e=$(now)
  times[reference]+="$(elapsed "$s" "$e") "
  resize_ref+=("$(sed -n 's/.*resize \([0-9.]*\) ms.*/\1/p' "$tmp/t2")")

  s=$(now); /usr/bin/convert "$tmp/in.ppm" -filter Mitchell -resize '500x333!' "$tmp/magick.ppm"; e=$(now)
  times[magick]+="$(elapsed "$s" "$e") "

  s=$(now); /usr/bin/convert -limit thread 1 "$tmp/in.ppm" -filter Mitchell -resize '500x333!' "$tmp/magick1.ppm"; e=$(now)
  times[magick1]+="$(elapsed "$s" "$e") "

  s=$(now); vips resize "$tmp/in.ppm" "$tmp/vips.ppm" 0.0833333333 --vscale 0.08325 --kernel mitchell; e=$(now)
  times[vips]+="$(elapsed "$s" "$e") "

  s=$(now); vipsthumbnail "$tmp/in.ppm" -s '500x333!' -o "$tmp/thumb.ppm"; e=$(now)
  times[vipsthumb]+="$(elapsed "$s" "$e") "
done

cmp -s "$tmp/ours.ppm" "$tmp/ref.ppm" && exact="identical" || exact="DIFFERENT"
for f in ours magick vips thumb; do
  [ "$(/usr/bin/identify -format '%wx%h' "$tmp/$f.ppm")" = 500x333 ] || { echo "$f: wrong size"; exit 1; }
done

declare -A med
for n in "${names[@]}"; do
  # shellcheck disable=SC2086
  med[$n]=$(median ${times[$n]})
done
m_fast=$(median "${resize_fast[@]}")
m_ref=$(median "${resize_ref[@]}")

echo "6000x4000 -> 500x333, Mitchell, PPM in and out; $runs runs each, median wall seconds"
printf '  %-44s %7.3f   runs %s\n' "imgresize (fast path)" "${med[ours]}" "${times[ours]}"
printf '  %-44s %7.3f   runs %s\n' "imgresize --reference (extended precision)" "${med[reference]}" "${times[reference]}"
printf '  %-44s %7.3f   runs %s\n' "ImageMagick convert -filter Mitchell" "${med[magick]}" "${times[magick]}"
printf '  %-44s %7.3f   runs %s\n' "ImageMagick, one thread" "${med[magick1]}" "${times[magick1]}"
printf '  %-44s %7.3f   runs %s\n' "vips resize --kernel mitchell" "${med[vips]}" "${times[vips]}"
printf '  %-44s %7.3f   runs %s\n' "vipsthumbnail" "${med[vipsthumb]}" "${times[vipsthumb]}"
echo "ratios (imgresize / peer; below 1 is faster):"
echo "  vs ImageMagick            $(ratio "${med[ours]}" "${med[magick]}")  (goal < 1)"
echo "  vs ImageMagick, 1 thread  $(ratio "${med[ours]}" "${med[magick1]}")"
echo "  vs vips resize            $(ratio "${med[ours]}" "${med[vips]}")"
echo "  vs vipsthumbnail          $(ratio "${med[ours]}" "${med[vipsthumb]}")"
echo "resampling alone (imgresize --time, median ms): fast path $m_fast, extended precision $m_ref," \
  "cost of extended precision x$(ratio "$m_ref" "$m_fast")"
echo "fast path against the extended-precision model: $exact"
[ "$exact" = identical ]
