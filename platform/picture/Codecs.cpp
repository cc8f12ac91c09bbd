/*
 * Converts whole picture files in memory to frames of 32-bit pixels and back, with a decoder and
 * an encoder for each of BMP, PNG, JPEG, GIF and TIFF. Decoders check the dimensions with
 * SizeAllowed before building a frame through NewFrame, then append to the caller's vector: one
 * frame for BMP, PNG and JPEG, possibly several for GIF and TIFF. Encoders append to the output
 * buffer, which may already hold bytes. JPEG and TIFF calls go through function tables that Jpeg()
 * and Tiff() fill at first use, so both must be asked for, and checked for null, before anything
 * else. GIF and TIFF reach memory through callbacks whose state travels in the library's user
 * pointer.
 */
#include "platform/picture/Codecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <type_traits>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Gdi.h"
#include "platform/rtl/LateLibrary.h"

namespace picture {

namespace {

// The pixels start as 0, which is fully transparent black; DecodeGif relies on that for canvas
// areas no image covers. The sides are widened before multiplying so that the product is not
// computed in int. Callers check the size first, as a negative side would turn into a huge count.
Frame NewFrame(int width, int height) {
  Frame f;
  f.width = width;
  f.height = height;
  f.pixels.assign(size_t(width) * size_t(height), 0);
  return f;
}

// The arguments run blue first, in the byte order of the pixel in little-endian memory. Pack(0x10,
// 0x20, 0x30, 0xFF) gives 0xFF302010.
uint32_t Pack(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (uint32_t(a) << 24);
}

}  // namespace

// ---- BMP: the drawing layer's own codec ----

bool DecodeBmpFile(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
  HBITMAP src = DecodeBmp(data, size, nullptr);
  if (!src) return false;
  BITMAP bm;
  GetObject(src, sizeof bm, &bm);
  bool ok = false;
  if (SizeAllowed(bm.bmWidth, bm.bmHeight)) {
    // The source may have another depth or row order, so it is drawn into a 32-bit section and GDI
    // does the conversion. The negative height makes that section top-down, as Frame requires.
    BITMAPINFO256 bi;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dst = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dst) {
      HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
      HGDIOBJ oa = SelectObject(a, src), ob = SelectObject(b, dst);
      BitBlt(b, 0, 0, bm.bmWidth, bm.bmHeight, a, 0, 0, SRCCOPY);
      // The old objects go back in before the contexts are deleted: a bitmap still selected into a
      // context cannot be deleted properly, and both bitmaps are deleted further down.
      SelectObject(a, oa);
      SelectObject(b, ob);
      DeleteDC(a);
      DeleteDC(b);
      Frame f = NewFrame(bm.bmWidth, bm.bmHeight);
      // Rows of 32-bit pixels need no padding, so one copy takes the whole picture. The bits
      // belong to dst, so this has to happen before DeleteObject(dst).
      std::memcpy(f.pixels.data(), bits, f.pixels.size() * 4);
      // BMP pixels carry no alpha: the reserved byte is not trusted.
      for (uint32_t& p : f.pixels) p |= 0xFF000000u;
      frames.push_back(std::move(f));
      DeleteObject(dst);
      ok = true;
    }
  }
  DeleteObject(src);
  return ok;
}

bool EncodeBmpFile(const Frame& frame, std::vector<uint8_t>& out) {
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = frame.width;
  bi.bmiHeader.biHeight = -frame.height;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return false;
  // The section is top-down with unpadded 32-bit rows, the same layout as Frame, so the pixels are
  // copied in one block.
  std::memcpy(bits, frame.pixels.data(), frame.pixels.size() * 4);
  const bool ok = EncodeBmp(bmp, out);
  DeleteObject(bmp);
  return ok;
}

// ---- PNG ----

bool DecodePng(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // This reads only the header; the dimensions are known here while no pixel memory has been taken
  // yet.
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  if (!SizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    return false;
  }
  // Whatever the file holds (palette, grey, 16-bit), libpng converts it to 8-bit BGRA with
  // straight alpha, which on a little-endian machine is the 0xAARRGGBB of Frame.
  image.format = PNG_FORMAT_BGRA;
  Frame f = NewFrame(int(image.width), int(image.height));
  if (!png_image_finish_read(&image, nullptr, f.pixels.data(), int(image.width) * 4, nullptr)) {
    png_image_free(&image);
    return false;
  }
  frames.push_back(std::move(f));
  return true;
}

bool EncodePng(const Frame& frame, std::vector<uint8_t>& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(frame.width);
  image.height = png_uint_32(frame.height);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t bytes = 0;
  // With a null buffer libpng writes nothing and only reports the size needed in bytes. The second
  // call below does the real writing into space of that size.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, frame.pixels.data(), frame.width * 4, nullptr))
    return false;
  const size_t start = out.size();
  out.resize(start + bytes);
  if (!png_image_write_to_memory(&image, out.data() + start, &bytes, 0, frame.pixels.data(), frame.width * 4,
                                 nullptr)) {
    out.resize(start);
    return false;
  }
  // The second call sets bytes to what it actually wrote, so any surplus is cut off here. Data
  // before start is left as it was.
  out.resize(start + bytes);
  return true;
}

// ---- JPEG ----

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, and JpegErrorExit casts that
// pointer to the whole structure to find jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in the setjmp branch of the running DecodeJpeg or EncodeJpeg, which cleans up and returns
// false.
void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Replaces the default handler, which would print warnings to stderr.
void JpegSilence(j_common_ptr, int) {}

// libjpeg is loaded at the first JPEG picture, as libtiff is: the pictures
// of the program's own windows are GIF and PNG. nullptr when it cannot be
// loaded (then JPEG pictures are not read or written).
struct JpegApi {
  // decltype takes each signature from the library's header without calling the function, so no
  // link-time reference arises. Slot names are the entry names without the jpeg_ prefix, which the
  // bind macro in Jpeg() puts back. A new slot needs a bind line there too, or it stays null.
  decltype(&jpeg_std_error) std_error;
  decltype(&jpeg_CreateDecompress) CreateDecompress;
  decltype(&jpeg_CreateCompress) CreateCompress;
  decltype(&jpeg_destroy_decompress) destroy_decompress;
  decltype(&jpeg_destroy_compress) destroy_compress;
  decltype(&jpeg_mem_src) mem_src;
  decltype(&jpeg_mem_dest) mem_dest;
  decltype(&jpeg_read_header) read_header;
  decltype(&jpeg_calc_output_dimensions) calc_output_dimensions;
  decltype(&jpeg_start_decompress) start_decompress;
  decltype(&jpeg_read_scanlines) read_scanlines;
  decltype(&jpeg_finish_decompress) finish_decompress;
  decltype(&jpeg_set_defaults) set_defaults;
  decltype(&jpeg_set_quality) set_quality;
  decltype(&jpeg_start_compress) start_compress;
  decltype(&jpeg_write_scanlines) write_scanlines;
  decltype(&jpeg_finish_compress) finish_compress;
};

const JpegApi* Jpeg() {
  // The initialiser of a static local runs once, even when several threads arrive together. A
  // failed load is remembered as well: later calls get nullptr without another attempt. The table
  // is static so that the returned pointer stays valid.
  static const JpegApi* const api = []() -> const JpegApi* {
    static JpegApi a;
    TLateLibrary lib(TARNWICK_JPEG_LIBRARY);
#define TARNWICK_JPEG_BIND(slot) lib.Bind(a.slot, TARNWICK_ENTRY_NAME(jpeg_##slot))
    TARNWICK_JPEG_BIND(std_error);
    TARNWICK_JPEG_BIND(CreateDecompress);
    TARNWICK_JPEG_BIND(CreateCompress);
    TARNWICK_JPEG_BIND(destroy_decompress);
    TARNWICK_JPEG_BIND(destroy_compress);
    TARNWICK_JPEG_BIND(mem_src);
    TARNWICK_JPEG_BIND(mem_dest);
    TARNWICK_JPEG_BIND(read_header);
    TARNWICK_JPEG_BIND(calc_output_dimensions);
    TARNWICK_JPEG_BIND(start_decompress);
    TARNWICK_JPEG_BIND(read_scanlines);
    TARNWICK_JPEG_BIND(finish_decompress);
    TARNWICK_JPEG_BIND(set_defaults);
    TARNWICK_JPEG_BIND(set_quality);
    TARNWICK_JPEG_BIND(start_compress);
    TARNWICK_JPEG_BIND(write_scanlines);
    TARNWICK_JPEG_BIND(finish_compress);
#undef TARNWICK_JPEG_BIND
    lib.CloseIfFailed();
    return lib.Loaded() ? &a : nullptr;
  }();
  return api;
}

}  // namespace

// Nothing with a destructor may live between setjmp and the calls that can jump.
bool DecodeJpeg(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
  const JpegApi* j = Jpeg();
  if (!j) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  // The error handlers are installed before CreateDecompress because creation itself can already
  // report an error.
  cinfo.err = j->std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilence;
  Frame f;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    j->destroy_decompress(&cinfo);
    return false;
  }
  // jpeg_create_decompress is a macro over this function, so the version and structure size it
  // would supply are passed by hand. The library compares them with its own and raises an error on
  // a mismatch.
  j->CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
  j->mem_src(&cinfo, data, static_cast<unsigned long>(size));
  j->read_header(&cinfo, TRUE);
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so these files are read as CMYK and
  // converted in the loop below. Others are delivered as BGRA directly. The choice comes after
  // read_header, which fills in the file's colour space and a default output one.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  // Gives the output size before start_decompress, so that an oversized picture is refused before
  // its frame is allocated.
  j->calc_output_dimensions(&cinfo);
  if (!SizeAllowed(cinfo.output_width, cinfo.output_height)) {
    j->destroy_decompress(&cinfo);
    return false;
  }
  f = NewFrame(int(cinfo.output_width), int(cinfo.output_height));
  // Both output formats, CMYK and BGRA, have four bytes per pixel, so one row size serves either.
  row.resize(size_t(cinfo.output_width) * 4);
  j->start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    // Taken before the read, because read_scanlines advances output_scanline.
    const unsigned y = cinfo.output_scanline;
    j->read_scanlines(&cinfo, rows, 1);
    uint32_t* dst = f.pixels.data() + size_t(y) * size_t(f.width);
    for (int x = 0; x < f.width; ++x) {
      const uint8_t* p = row.data() + size_t(x) * 4;
      if (cmyk) {
        // Adobe's files store CMYK inverted, so each sample is already 255 - ink.
        const unsigned k = p[3];
        // With inverted samples a colour is the ink sample scaled by the black sample: cyan gives
        // red, magenta green, yellow blue. For p[0] = 128 and k = 128, red is 128 * 128 / 255 =
        // 64; with both at 255 it stays 255.
        dst[x] = Pack(uint8_t(p[2] * k / 255), uint8_t(p[1] * k / 255), uint8_t(p[0] * k / 255), 255);
      } else {
        dst[x] = Pack(p[0], p[1], p[2], 255);
      }
    }
  }
  j->finish_decompress(&cinfo);
  j->destroy_decompress(&cinfo);
  frames.push_back(std::move(f));
  return true;
}

bool EncodeJpeg(const Frame& frame, std::vector<uint8_t>& out) {
  const JpegApi* j = Jpeg();
  if (!j) return false;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = j->std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilence;
  unsigned char* buffer = nullptr;
  unsigned long bytes = 0;
  if (setjmp(err.jump)) {
    j->destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  j->CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
  // Starting from a null buffer, libjpeg allocates the memory with malloc and leaves it to the
  // caller to free.
  j->mem_dest(&cinfo, &buffer, &bytes);
  cinfo.image_width = JDIMENSION(frame.width);
  cinfo.image_height = JDIMENSION(frame.height);
  cinfo.input_components = 4;
  // The fourth byte is skipped, not blended: a transparent pixel is written with whatever colour
  // it stores.
  cinfo.in_color_space = JCS_EXT_BGRX;  // JPEG has no alpha
  // set_defaults derives its settings from in_color_space, so that must be set first; set_quality
  // then replaces the default quantisation tables and must follow.
  j->set_defaults(&cinfo);
  j->set_quality(&cinfo, 90, TRUE);
  j->start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast only satisfies libjpeg's non-const parameter type; the compressor reads these rows
    // and does not write to them.
    JSAMPROW rows[1] = {
        reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(frame.pixels.data() + size_t(cinfo.next_scanline) *
                                                                                   size_t(frame.width)))};
    j->write_scanlines(&cinfo, rows, 1);
  }
  j->finish_compress(&cinfo);
  j->destroy_compress(&cinfo);
  // buffer and bytes describe the complete file only once finish_compress has run.
  // destroy_compress does not release this memory, hence the separate free.
  out.insert(out.end(), buffer, buffer + bytes);
  std::free(buffer);
  return true;
}

// ---- GIF ----

namespace {

// The input of GifRead; pos never exceeds size, so size - pos cannot wrap around.
struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Near the end it returns fewer bytes than asked for, which giflib takes as a read error: with 3
// bytes left and 10 wanted, it copies 3 and returns 3.
int GifRead(GifFileType* gif, GifByteType* buffer, int count) {
  auto* r = static_cast<MemoryReader*>(gif->UserData);
  const size_t n = std::min(size_t(count), r->size - r->pos);
  std::memcpy(buffer, r->data + r->pos, n);
  r->pos += n;
  return int(n);
}

// Appends straight to the caller's output, which is why EncodeGif remembers the old length and
// cuts back to it on failure.
int GifWrite(GifFileType* gif, const GifByteType* buffer, int count) {
  static_cast<std::vector<uint8_t>*>(gif->UserData)->insert(
      static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), buffer, buffer + count);
  return count;
}

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GifRead, &error);
  if (!gif) return false;
  bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && SizeAllowed(gif->SWidth, gif->SHeight);
  if (ok) {
    // Frames are composed onto one canvas, each frame a snapshot of it.
    Frame canvas = NewFrame(gif->SWidth, gif->SHeight);
    // Every frame is a full canvas: past the pixel budget, later frames are dropped.
    int64_t budget = kMaxPixels;
    for (int i = 0; i < gif->ImageCount && ok; ++i) {
      // The first frame is always kept, since SizeAllowed has already held it to the same limit. A
      // 16384 x 8192 canvas uses half the budget, so two frames fit and the third is dropped.
      budget -= int64_t(canvas.width) * canvas.height;
      if (i > 0 && budget < 0) break;
      const SavedImage& img = gif->SavedImages[i];
      // An image's own colour table takes precedence over the file's shared one. With neither, the
      // indices mean nothing and the whole file fails.
      const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
      if (!map || !img.RasterBits) {
        ok = false;
        break;
      }
      // These defaults stay in force when the image has no graphics control extension.
      // NO_TRANSPARENT_COLOR is -1, which no raster index can equal.
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      // The copy has to be made before the image is painted; it is made only for the mode that
      // needs it, since it costs a full canvas.
      const Frame before = gcb.DisposalMode == DISPOSE_PREVIOUS ? canvas : Frame();
      const GifImageDesc& d = img.ImageDesc;
      for (int y = 0; y < d.Height; ++y) {
        const int cy = d.Top + y;
        // An image may reach beyond the logical screen; such rows, and the columns below, are
        // skipped instead of written outside the canvas.
        if (cy < 0 || cy >= canvas.height) continue;
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x;
          if (cx < 0 || cx >= canvas.width) continue;
          const int index = img.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
          // A transparent pixel leaves what earlier frames painted there. An index beyond the
          // colour table is treated the same way.
          if (index == gcb.TransparentColor) continue;
          if (index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          canvas.pixels[size_t(cy) * size_t(canvas.width) + size_t(cx)] = Pack(c.Blue, c.Green, c.Red, 255);
        }
      }
      frames.push_back(canvas);
      // Disposal prepares the canvas for the next image, so it comes after the snapshot was
      // stored. Background means transparent here, not the file's background colour, and the
      // rectangle is clipped to the canvas.
      if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
        for (int y = std::max(0, d.Top); y < std::min(canvas.height, d.Top + d.Height); ++y)
          for (int x = std::max(0, d.Left); x < std::min(canvas.width, d.Left + d.Width); ++x)
            canvas.pixels[size_t(y) * size_t(canvas.width) + size_t(x)] = 0;
      } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
        canvas = before;
      }
    }
  }
  DGifCloseFile(gif, &error);
  if (!ok) frames.clear();
  return ok;
}

bool EncodeGif(const Frame& frame, std::vector<uint8_t>& out) {
  // The picture's own colours when they fit, else a 6 x 7 x 6 colour cube;
  // pixels under half opacity become the transparent index.
  std::map<uint32_t, int> colours;
  bool transparent = false;
  // Collecting stops at 257 distinct colours, which is enough to know they do not fit and keeps
  // the map small for photographs.
  for (uint32_t p : frame.pixels) {
    if ((p >> 24) < 128)
      transparent = true;
    else if (colours.size() <= 256)
      colours.emplace(p & 0xFFFFFF, 0);
  }
  // The transparent index takes one of the 256 entries, leaving 255 for colours.
  const bool cube = colours.size() > size_t(transparent ? 255 : 256);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  if (!map) return false;
  int count = 0;
  if (cube) {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b, ++count)
          map->Colors[count] = GifColorType{GifByteType(r * 51), GifByteType(g * 255 / 6), GifByteType(b * 51)};
  } else {
    // Indices follow the map's ascending RGB order and are stored back in it, so that the raster
    // loop can look them up.
    for (auto& [rgb, index] : colours) {
      index = count;
      map->Colors[count++] = GifColorType{GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
    }
  }
  // The entry after the last colour: 252 with the cube, at most 255 with the picture's own
  // colours, so it fits a byte. Without transparency the value is -1, and no pixel then uses it.
  const int transparentIndex = transparent ? count : NO_TRANSPARENT_COLOR;
  std::vector<GifByteType> raster(frame.pixels.size());
  for (size_t i = 0; i < raster.size(); ++i) {
    const uint32_t p = frame.pixels[i];
    if ((p >> 24) < 128) {
      raster[i] = GifByteType(transparentIndex);
    } else if (cube) {
      const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
      // Each channel is rounded to its nearest level, then combined in the order the cube was
      // filled: 42 = 7 * 6 entries per red step, 6 per green step. White gives 5 * 42 + 6 * 6 + 5
      // = 251, the last entry; red 128 gives (640 + 127) / 255 = level 3, stored as 153.
      raster[i] = GifByteType(((r * 5 + 127) / 255) * 42 + ((g * 6 + 127) / 255) * 6 + (b * 5 + 127) / 255);
    } else {
      raster[i] = GifByteType(colours[p & 0xFFFFFF]);
    }
  }
  int error = 0;
  const size_t start = out.size();
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return false;
  }
  bool ok = EGifPutScreenDesc(gif, frame.width, frame.height, 8, 0, map) == GIF_OK;
  // The graphics control extension applies to the image that follows it, so it must be written
  // before the image descriptor.
  if (ok && transparent) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparentIndex};
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < frame.height; ++y)
    ok = EGifPutLine(gif, raster.data() + size_t(y) * size_t(frame.width), frame.width) == GIF_OK;
  // Closing also writes the trailer and frees gif, so it runs after a failure too, and its own
  // failure spoils the file. giflib made its own copy of the colour map, so ours is freed
  // separately.
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  GifFreeMapObject(map);
  if (!ok) out.resize(start);
  return ok;
}

// ---- TIFF ----

namespace {

// The state behind the TIFF callbacks: data is set for reading, out for writing. size is the end
// of the file so far, and pos the current offset, shared by reads, writes and seeks.
struct TiffMemory {
  const uint8_t* data = nullptr;
  std::vector<uint8_t>* out = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t count) {
  auto* m = static_cast<TiffMemory*>(h);
  if (!m->data || count < 0 || m->pos >= m->size) return 0;
  const size_t n = std::min(size_t(count), m->size - m->pos);
  std::memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return tmsize_t(n);
}

// libtiff goes back to fill in offsets, so a write may land inside existing data; the vector grows
// only when the write passes its end. In a 100-byte file, 4 bytes written at offset 4 move pos to
// 8 and leave size at 100.
tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t count) {
  auto* m = static_cast<TiffMemory*>(h);
  if (!m->out || count < 0) return -1;
  if (m->pos + size_t(count) > m->out->size()) m->out->resize(m->pos + size_t(count));
  std::memcpy(m->out->data() + m->pos, buffer, size_t(count));
  m->pos += size_t(count);
  m->size = std::max(m->size, m->pos);
  return count;
}

// toff_t is unsigned, so the signed cast is what lets a relative offset go backwards. When
// reading, positions past the end are refused; when writing they are allowed up to 4 GiB, and
// TiffWrite fills the gap with zeros. A refused seek leaves pos alone.
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  int64_t base = whence == SEEK_CUR ? int64_t(m->pos) : whence == SEEK_END ? int64_t(m->size) : 0;
  const int64_t pos = base + int64_t(offset);
  if (pos < 0 || (m->data && pos > int64_t(m->size)) || pos > (int64_t(1) << 32)) return toff_t(-1);
  m->pos = size_t(pos);
  return toff_t(pos);
}

// Nothing to release: the memory belongs to DecodeTiff or EncodeTiff.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
// Returning 0 says that mapping is not available, so libtiff goes through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// libtiff, and the libraries it brings along (WebP, Zstandard, LZMA, LERC,
// JBIG, libdeflate), is loaded at the first TIFF picture: loading them with
// this library took a good part of the program's start, for pictures most
// runs never meet. Silenced once loaded; nullptr when it cannot be loaded.
struct TiffApi {
  decltype(&TIFFClientOpen) ClientOpen;
  decltype(&TIFFClose) Close;
  decltype(&TIFFGetField) GetField;
  decltype(&TIFFSetField) SetField;
  decltype(&TIFFRGBAImageOK) RGBAImageOK;
  decltype(&TIFFReadRGBAImageOriented) ReadRGBAImageOriented;
  decltype(&TIFFReadDirectory) ReadDirectory;
  decltype(&TIFFDefaultStripSize) DefaultStripSize;
  decltype(&TIFFWriteScanline) WriteScanline;
  decltype(&TIFFSetErrorHandler) SetErrorHandler;
  decltype(&TIFFSetWarningHandler) SetWarningHandler;
};

// Loads once and remembers the outcome, success or failure, as Jpeg() does. The two handlers are
// global to libtiff, so setting them to null here silences it for later calls as well.
const TiffApi* Tiff() {
  static const TiffApi* const api = []() -> const TiffApi* {
    static TiffApi a;
    TLateLibrary lib(TARNWICK_TIFF_LIBRARY);
#define TARNWICK_TIFF_BIND(slot) lib.Bind(a.slot, TARNWICK_ENTRY_NAME(TIFF##slot))
    TARNWICK_TIFF_BIND(ClientOpen);
    TARNWICK_TIFF_BIND(Close);
    TARNWICK_TIFF_BIND(GetField);
    TARNWICK_TIFF_BIND(SetField);
    TARNWICK_TIFF_BIND(RGBAImageOK);
    TARNWICK_TIFF_BIND(ReadRGBAImageOriented);
    TARNWICK_TIFF_BIND(ReadDirectory);
    TARNWICK_TIFF_BIND(DefaultStripSize);
    TARNWICK_TIFF_BIND(WriteScanline);
    TARNWICK_TIFF_BIND(SetErrorHandler);
    TARNWICK_TIFF_BIND(SetWarningHandler);
#undef TARNWICK_TIFF_BIND
    lib.CloseIfFailed();
    if (!lib.Loaded()) return nullptr;
    a.SetErrorHandler(nullptr);
    a.SetWarningHandler(nullptr);
    return &a;
  }();
  return api;
}

}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
  const TiffApi* t = Tiff();
  if (!t) return false;
  TiffMemory m;
  m.data = data;
  m.size = size;
  TIFF* tif = t->ClientOpen("memory", "rm", &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                             TiffUnmap);
  if (!tif) return false;
  bool ok = true;
  int64_t budget = kMaxPixels;  // over all pages; later pages past it are dropped
  do {
    // A missing tag leaves its variable at 0, which SizeAllowed then refuses.
    uint32_t w = 0, h = 0;
    t->GetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    t->GetField(tif, TIFFTAG_IMAGELENGTH, &h);
    budget -= int64_t(w) * int64_t(h);
    if (!frames.empty() && budget < 0) break;
    char message[1024];
    // RGBAImageOK tells whether the RGBA reader can handle this page's layout, and writes its
    // reason into message, which libtiff expects to hold 1024 bytes. One unsuitable page fails the
    // whole file.
    if (!SizeAllowed(w, h) || !t->RGBAImageOK(tif, message)) {
      ok = false;
      break;
    }
    Frame f = NewFrame(int(w), int(h));
    // The orientation is given explicitly because libtiff's plain RGBA reader puts the bottom row
    // first, while Frame is top-down.
    if (!t->ReadRGBAImageOriented(tif, w, h, f.pixels.data(), ORIENTATION_TOPLEFT, 0)) {
      ok = false;
      break;
    }
    // The reader gives red in the low byte and premultiplied alpha.
    for (uint32_t& p : f.pixels) {
      // Dividing by alpha undoes the premultiplication, with a / 2 added for rounding: red 64 at
      // alpha 128 gives (16320 + 64) / 128 = 128. A colour larger than its alpha would pass 255,
      // so it is clamped. Alpha 0 has no colour to recover and would divide by zero.
      const unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
      if (a == 0)
        p = 0;
      else if (a == 255)
        p = Pack(uint8_t(b), uint8_t(g), uint8_t(r), 255);
      else
        p = Pack(uint8_t(std::min(255u, (b * 255 + a / 2) / a)), uint8_t(std::min(255u, (g * 255 + a / 2) / a)),
                 uint8_t(std::min(255u, (r * 255 + a / 2) / a)), uint8_t(a));
    }
    frames.push_back(std::move(f));
  } while (t->ReadDirectory(tif));
  t->Close(tif);
  if (!ok) frames.clear();
  return ok && !frames.empty();
}

bool EncodeTiff(const Frame& frame, std::vector<uint8_t>& out) {
  const TiffApi* t = Tiff();
  if (!t) return false;
  // The file is built in its own buffer because libtiff's offsets count from the start of the
  // file, while out may already hold data. A failure then leaves out untouched.
  std::vector<uint8_t> file;
  TiffMemory m;
  m.out = &file;
  TIFF* tif = t->ClientOpen("memory", "w", &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                             TiffUnmap);
  if (!tif) return false;
  // Marks the fourth sample as straight alpha, matching Frame, so that readers do not take the
  // colours as premultiplied.
  const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  t->SetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(frame.width));
  t->SetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(frame.height));
  t->SetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  t->SetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  t->SetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  t->SetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  t->SetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  t->SetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The default strip size is worked out from the length of a row, so width, sample depth and
  // sample count must be set before it is asked for.
  t->SetField(tif, TIFFTAG_ROWSPERSTRIP, t->DefaultStripSize(tif, 0));
  std::vector<uint8_t> row(size_t(frame.width) * 4);
  bool ok = true;
  for (int y = 0; ok && y < frame.height; ++y) {
    const uint32_t* src = frame.pixels.data() + size_t(y) * size_t(frame.width);
    for (int x = 0; x < frame.width; ++x) {
      const uint32_t p = src[x];
      // TIFF's RGB order is red first, so the bytes are picked out one by one; copying the pixel
      // whole would swap red and blue.
      row[size_t(x) * 4 + 0] = uint8_t(p >> 16);
      row[size_t(x) * 4 + 1] = uint8_t(p >> 8);
      row[size_t(x) * 4 + 2] = uint8_t(p);
      row[size_t(x) * 4 + 3] = uint8_t(p >> 24);
    }
    ok = t->WriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
  }
  // Close writes out the last strip and the directory through TiffWrite, so file is complete only
  // afterwards and must not be copied earlier.
  t->Close(tif);
  if (ok) out.insert(out.end(), file.begin(), file.end());
  return ok;
}

}  // namespace picture
