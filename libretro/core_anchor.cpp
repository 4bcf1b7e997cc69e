// The shared object needs one source of its own; the libretro exports join it
// here once the front end exists.
namespace vesk {
extern "C" __attribute__((visibility("default"))) const char* vesk_core_name() { return "Vesk"; }
}  // namespace vesk
