// The pieces the Keylock and the MSR share, on their own: the model code, the keyboard frame of
// a statistics request, the exception texts.
#include <gtest/gtest.h>

#include <string>

#include "so/TqPKbdSO/pkbd_common.h"

namespace pk = opos::tqpkbdso;

namespace {

struct ModelRow {
  const char* model;
  int32_t code;
};

TEST(TqPKbdSOCommon, ModelCodesBySubstringInOrder) {
  const ModelRow rows[] = {{"VRX61RKeyLock", 128}, {"K6175KB11", 12}, {"xxKTP-POSKB_Uyy", 32}, {"KTP-EKB_U", 48},
                           {"KTP-EKB", 13},        {"", 13},          {"K6175KB11VRX61R", 128}};
  for (const ModelRow& row : rows) EXPECT_EQ(pk::ModelCode(row.model), row.code) << row.model;
}

TEST(TqPKbdSOCommon, KeyboardFramesByLength) {
  EXPECT_EQ(pk::BuildKeyboardFrame(6, 0, 10), std::string("\x02\x06\x00\x00\x0A\x00", 6));
  EXPECT_EQ(pk::BuildKeyboardFrame(7, 0, 11, 5), std::string("\x02\x07\x00\x00\x0B\x05\x00", 7));
  EXPECT_EQ(pk::BuildKeyboardFrame(11, 0, 23, 1, 2, 3, 4, 5),
            std::string("\x02\x0B\x00\x00\x17\x01\x02\x03\x04\x05\x00", 11));
  EXPECT_EQ(pk::BuildKeyboardFrame(10, 3, 1, 1, 2, 3, 4, 5),
            std::string("\x02\x0A\x03\x00\x01\x01\x02\x03\x00\x00", 10))
      << "d3 and d4 only from 11 bytes";
  EXPECT_TRUE(pk::BuildKeyboardFrame(5, 0, 1).empty());
}

TEST(TqPKbdSOCommon, ExceptionKindTexts) {
  EXPECT_EQ(pk::ExceptionKindText(1, 1), "OLE Exception");
  EXPECT_EQ(pk::ExceptionKindText(1, 2), "OLE Dispatch Exception");
  EXPECT_EQ(pk::ExceptionKindText(1, 3), "Memory Exception");
  EXPECT_EQ(pk::ExceptionKindText(1, 4), "MFC Exception");
  EXPECT_EQ(pk::ExceptionKindText(1, 5), "Exception");
  EXPECT_EQ(pk::ExceptionKindText(0, 5), "\x97\xe1\x8a\x4f");
  EXPECT_TRUE(pk::ExceptionKindText(1, 6).empty());
}

}  // namespace
