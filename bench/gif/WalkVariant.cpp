// The frame-table walk once more, under another class name and with the prefetch
// distance this object is built with (ZELT_GIF_PREFETCH_AHEAD; 0 builds it without the
// prefetch), so that one benchmark run shows what the prefetch buys and how its distance
// matters. CMakeLists.txt builds one object per distance; ZELT_BENCH_WALK_FN names the
// entry point and GifParser is renamed by the build so the classes do not collide.
#include "gif/GifParser.cpp"

namespace zeltbench {

int ZELT_BENCH_WALK_FN(const uint8_t* data, uint32_t size) {
  zelt::GifParser gif;
  return gif.Parse(data, size) ? gif.frames.count : 0;
}

}  // namespace zeltbench
