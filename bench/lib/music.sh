# Sourced by the benchmarks that encode: music-like input, tones over pink
# noise, different in each channel, so the psychoacoustic model has real
# work to do.
make_wav() {  # seconds file [rate codec]
  local rate=${3:-44100} codec=${4:-pcm_s16le}
  ffmpeg -v error -y \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=$rate:amplitude=0.15:duration=$1:seed=7" \
    -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.1*sin(2*PI*1250*t)|0.25*sin(2*PI*660*t)+0.1*sin(2*PI*3100*t):s=$rate:d=$1" \
    -filter_complex "[0:a]aformat=channel_layouts=stereo[n];[n][1:a]amix=inputs=2:normalize=0" \
    -ar "$rate" -ac 2 -c:a "$codec" "$2"
}
