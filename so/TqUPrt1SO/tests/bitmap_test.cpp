// Bitmaps through co/, against the Port Object program and the ESC/POS printer on 384-dot paper:
// files made by the test, the GS v 0 rasters and GS 8 L graphics the printer receives and keeps,
// the slot records "Bitmap_<n>" and ESC|#B.
#include <gtest/gtest.h>

#include <fstream>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

constexpr int32_t kRec = opos::ptr::kReceipt, kAsIs = -11, kLeft = -1, kCentre = -2;

void Put16(std::string& s, uint32_t v) { s += B({int(v & 0xFF), int((v >> 8) & 0xFF)}); }
void Put32(std::string& s, uint32_t v) {
  s += B({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

struct BmpShape {
  int width = 16, height = 8, bits = 1;
  bool black_first = true;  // palette entry 0 black, 1 white
  bool top_down = false;
  int lie_height = 0;  // a header height over the rows the file has
  // The picture, top row first: true = black. Default: the left half of the top row.
  std::function<bool(int, int)> black = [](int x, int y) { return y == 0 && x < 8; };
};

std::string MakeBmp(const BmpShape& shape) {
  const int row = shape.bits == 1 ? (shape.width + 31) / 32 * 4 : (shape.width * 3 + 3) / 4 * 4;
  const int palette = shape.bits == 1 ? 8 : 0;
  std::string pixels;
  for (int r = 0; r < shape.height; ++r) {
    const int y = shape.top_down ? r : shape.height - 1 - r;  // files run bottom-up
    std::string line(row, '\0');
    for (int x = 0; x < shape.width; ++x) {
      const bool dark = shape.black(x, y);
      if (shape.bits == 1) {
        // Bit value 0 is palette entry 0.
        const bool bit = dark != shape.black_first;
        if (bit) line[x / 8] = static_cast<char>(line[x / 8] | (0x80 >> (x % 8)));
      } else if (!dark) {
        line[x * 3] = line[x * 3 + 1] = line[x * 3 + 2] = '\xFF';
      }
    }
    pixels += line;
  }
  const uint32_t offset = 14 + 40 + palette;
  std::string f = "BM";
  Put32(f, offset + static_cast<uint32_t>(pixels.size()));
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40);
  Put32(f, static_cast<uint32_t>(shape.width));
  const int h = shape.lie_height ? shape.lie_height : shape.height;
  Put32(f, static_cast<uint32_t>(shape.top_down ? -h : h));
  Put16(f, 1);
  Put16(f, static_cast<uint32_t>(shape.bits));
  Put32(f, 0);
  Put32(f, static_cast<uint32_t>(pixels.size()));
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  if (shape.bits == 1) {
    const std::string black = B({0, 0, 0, 0}), white = B({0xFF, 0xFF, 0xFF, 0});
    f += shape.black_first ? black + white : white + black;
  }
  return f + pixels;
}

// GS v 0 with its head: ESC $ position, the mode, row bytes and rows.
std::string Raster(int position, bool full, int row_bytes, int rows) {
  return B({0x1B, 0x24, position & 0xFF, position >> 8, 0x1D, 0x76, 0x30, full ? 0x30 : 0x33, row_bytes & 0xFF,
            row_bytes >> 8, rows & 0xFF, rows >> 8});
}

class Bitmaps : public Graphics {
 protected:
  std::string File(const std::string& name, const BmpShape& shape) {
    const std::string path = registry_.folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << MakeBmp(shape);
    return path;
  }
  std::string Record(int n) {
    platform::registry::CRegUty key;
    if (key.Open(reg::local_machine(), KeyPath() + "\\Receipt", reg::kKeyRead) != 0) return "<no key>";
    return key.ReadString("Bitmap_" + std::to_string(n)).value_or("<none>");
  }
  int32_t PrintFile(const std::string& path, int32_t width, int32_t alignment = kLeft) {
    return device_->PrintBitmap(kRec, Wide(path), width, alignment);
  }
};

// The 16 x 8 picture with the left half of its top row black, as the printer gets it at half size.
std::string TopLeftRaster() {
  std::string data = Raster(0, false, 2, 8) + B({0xFF, 0x00});
  return data + std::string(14, '\0');
}

TEST_F(Bitmaps, FilesAndTheirLimits) {
  Ready();
  struct Case {
    const char* name;
    BmpShape shape;
    int32_t width;
    bool letter_quality;
    int32_t rc, extended;
  };
  BmpShape colour;
  colour.bits = 24;
  BmpShape wide;
  wide.width = 400;
  BmpShape half;
  half.width = 193;
  BmpShape liar;
  liar.lie_height = 5000;
  const std::vector<Case> cases = {
      {"24-bit file as is", colour, kAsIs, true, 114, 207},
      {"24-bit file drawn", colour, 100, true, 114, 207},
      {"400 dots as is", wide, kAsIs, true, 114, 206},
      {"193 dots as is at half size", half, kAsIs, false, 114, 206},
      {"193 dots as is at full size", half, kAsIs, true, 0, 0},
      {"a header that lies, as is", liar, kAsIs, true, 114, 207},
      {"a header that lies, drawn", liar, 64, true, 114, 207},
      {"width 0", BmpShape{}, 0, true, 106, 0},
      {"wider than the paper", BmpShape{}, 385, true, 106, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetRecLetterQuality(c.letter_quality);
    EXPECT_EQ(PrintFile(File("case.bmp", c.shape), c.width), c.rc);
    if (c.rc == 114) {
      EXPECT_EQ(device_->ResultCodeExtended(), c.extended);
    }
  }
  EXPECT_EQ(PrintFile(registry_.folder() + "/missing.bmp", kAsIs), opos::kNoExist);
  EXPECT_GE(Reported(0x400000CF).size(), 4u) << "bad formats are logged";
  EXPECT_GE(Reported(0x400000CE).size(), 2u) << "so are files too big";
  EXPECT_EQ(Reported(0x8000006D).size(), 1u) << "and a missing file";
}

TEST_F(Bitmaps, ScalingAndTheWaysAFileStoresItsRows) {
  Ready();
  device_->SetRecLetterQuality(false);
  BmpShape big;
  big.width = 200;
  big.height = 100;
  ASSERT_EQ(PrintFile(File("big.bmp", big), 200), opos::kSuccess);
  EXPECT_EQ(Count(Raster(0, false, 13, 56)), 1) << "100 x 50, packed to 56 rows";

  // Either palette order, either row order: the same dots.
  BmpShape white_first;
  white_first.black_first = false;
  BmpShape top_down;
  top_down.top_down = true;
  for (const BmpShape* shape : {&white_first, &top_down}) {
    Sim("clear");
    ASSERT_EQ(PrintFile(File("small.bmp", BmpShape{}), kAsIs), opos::kSuccess);
    ASSERT_EQ(PrintFile(File("other.bmp", *shape), kAsIs), opos::kSuccess);
    EXPECT_EQ(Count(TopLeftRaster()), 2);
  }

  BmpShape tall;
  tall.width = 64;
  tall.height = 1000;
  device_->SetRecLetterQuality(true);
  EXPECT_EQ(PrintFile(File("tall.bmp", tall), kAsIs), opos::kSuccess) << "printing has no height limit";
  EXPECT_EQ(device_->SetBitmap(1, kRec, Wide(File("tall.bmp", tall)), kAsIs, kLeft), 114);
  EXPECT_EQ(device_->ResultCodeExtended(), 206);
  EXPECT_EQ(Record(1), "<none>") << "nothing stored";
}

TEST_F(Bitmaps, StoredGraphicsAndTheirRecords) {
  Ready();
  device_->SetRecLetterQuality(true);
  BmpShape logo;
  logo.width = 64;
  logo.height = 16;
  const std::string path = File("logo.bmp", logo);
  ASSERT_EQ(device_->SetBitmap(1, kRec, Wide(path), kAsIs, kCentre), opos::kSuccess);
  EXPECT_EQ(Record(1), "T,0040,0010,00A0,0080") << "64 x 16 at 160, 128 bytes";
  EXPECT_EQ(Count(B({0x1D, 0x38, 0x4C, 128 + 11, 0, 0, 0, 0x30, 0x43, 0x30, 'L', '1', 1, 64, 0, 16, 0, 0x31})), 1);
  EXPECT_EQ(Ask("graphics?"), "graphics L1 64x16");

  device_->SetRecLetterQuality(false);
  ASSERT_EQ(device_->SetBitmap(3, kRec, Wide(path), kAsIs, kLeft), opos::kSuccess);
  Sim("clear");
  ASSERT_EQ(device_->PrintNormal(kRec, Wide(kEsc + "3B")), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1B, 0x24, 0, 0, 0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x4C, 0x33, 2, 2})), 1);
  EXPECT_EQ(Ask("images?"), "images L3:64x16");

  // The next claim reads the records back: ESC|1B prints at the stored place.
  ASSERT_EQ(device_->ReleaseDevice(), opos::kSuccess);
  ASSERT_EQ(device_->ClaimDevice(3000), opos::kSuccess);
  device_->SetDeviceEnabled(true);
  Sim("clear");
  ASSERT_EQ(device_->PrintNormal(kRec, Wide(kEsc + "1B")), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1B, 0x24, 0xA0, 0x00, 0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45, 0x4C, 0x31, 1, 1})), 1);

  // An empty name deletes the graphic and empties the record.
  Sim("clear");
  EXPECT_EQ(device_->SetBitmap(3, kRec, u"", kAsIs, kLeft), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x42, 0x4C, 0x33})), 1);
  EXPECT_EQ(Record(3), "");
  EXPECT_EQ(Ask("graphics?"), "graphics L1 64x16");
  Sim("clear");
  EXPECT_EQ(device_->PrintNormal(kRec, Wide(kEsc + "3B" + "end\n")), opos::kSuccess);
  EXPECT_TRUE(Saw("end\n"));
  EXPECT_EQ(Count(B({0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x45})), 0) << "slot 3 is empty";
  for (int32_t n : {0, 21}) EXPECT_EQ(device_->SetBitmap(n, kRec, Wide(path), kAsIs, kLeft), opos::kIllegal) << n;
}

}  // namespace
}  // namespace uprt_test
