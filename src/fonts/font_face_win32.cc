// Narrow paths go through the ANSI code page on Windows, so FreeType reads
// the file through a stream over a file opened by its wide path.
#include <cstdio>

#include "fonts/font_face.h"

namespace kelvo::fonts {
namespace {

// FreeType's read callback. A call with count 0 only seeks, and there a nonzero result means
// failure; otherwise the result is the number of bytes read.
unsigned long read_file(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  auto* file = static_cast<std::FILE*>(stream->descriptor.pointer);
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return count == 0 ? 1 : 0;
  if (count == 0) return 0;
  return static_cast<unsigned long>(std::fread(buffer, 1, count, file));
}

class StreamFace : public OpenFace {
 public:
  explicit StreamFace(std::FILE* file) : file_(file) {}
  // The face goes first because it reads through file_. face_ is still null when open did not
  // succeed.
  ~StreamFace() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    std::fclose(file_);
  }
  FT_Face face() const override { return face_; }

  bool open(FT_Library library, long index) {
    if (_fseeki64(file_, 0, SEEK_END) != 0) return false;
    const long long size = _ftelli64(file_);
    // unsigned long has 32 bits on Windows, so the size is checked before it is narrowed.
    if (size <= 0 || size > 0x7fffffffLL) return false;
    stream_.size = static_cast<unsigned long>(size);
    stream_.descriptor.pointer = file_;
    stream_.read = read_file;
    // The destructor closes file_, so FreeType gets no close callback.
    stream_.close = nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    // FreeType keeps this address, so the StreamFace must not move while the face is open;
    // open_face holds it on the heap.
    args.stream = &stream_;
    return FT_Open_Face(library, &args, index, &face_) == 0;
  }

 private:
  std::FILE* file_;
  FT_StreamRec stream_{};  // outlives face_
  FT_Face face_ = nullptr;
};

}  // namespace

std::unique_ptr<OpenFace> open_face(FT_Library library, const std::filesystem::path& path, long index) {
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return nullptr;
  auto face = std::make_unique<StreamFace>(file);
  // Destroying the StreamFace also closes the file.
  if (!face->open(library, index)) return nullptr;
  return face;
}

}  // namespace kelvo::fonts
