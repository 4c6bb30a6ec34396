/*
 * Checks what a palException carries: its error code, the system error and a list of name and
 * value details. The details must be the exception's own, and a zipException has to arrive intact
 * in a handler for the base type.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "pal/palexception.h"

using tavi::pal::palException;
using tavi::pal::utils::zipException;

TEST(PalException, DetailsAreCopiedInOrderAndSurviveCopies) {
  std::vector<palException::Details> det{{"step", "connect"}, {"host", "example"}};
  palException e(tavi::pal::cERR_TRACEFILE, 7, &det);
  det.clear();  // the exception owns its own copy
  palException copy = e;
  for (const palException* x : {&e, &copy}) {
    ASSERT_EQ(x->details.size(), 2u);
    EXPECT_EQ(x->details[0].name, "step");
    EXPECT_EQ(x->details[0].value, "connect");
    EXPECT_EQ(x->details[1].name, "host");
    EXPECT_EQ(x->error, tavi::pal::cERR_TRACEFILE);
    EXPECT_EQ(x->osError, 7u);
  }
}

TEST(PalException, DefaultsAndNullTexts) {
  palException e(tavi::pal::cERR_CONVERSION, tavi::pal::cNoOSError, nullptr);
  EXPECT_TRUE(e.details.empty());
  std::ostringstream os;
  os << e.osError;
  // cNoOSError prints as the largest 32-bit unsigned number, so osError is streamed as a number
  // and not as -1.
  EXPECT_EQ(os.str(), "4294967295");

  palException::Details d(nullptr, nullptr);
  EXPECT_EQ(d.name, "");
  EXPECT_EQ(d.value, "");
}

TEST(PalException, ZipExceptionIsCaughtAsPalException) {
  try {
    throw zipException(static_cast<tavi::pal::eError>(97003), 12);
  } catch (const palException& e) {
    // Both codes are read through the base reference, where generic handlers look.
    EXPECT_EQ(e.error, 97003);
    EXPECT_EQ(e.osError, 12u);
    return;
  }
  FAIL() << "not caught";
}
