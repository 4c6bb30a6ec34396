/*
 * Checks that a parameter value held in C++ (pmPackageParamValue) reads correctly from C through
 * the record that getCallbackParam returns. The record shares the object's address, and
 * fromCallbackParam leads from it back to the object, so a copied or moved value needs a record
 * that leads to itself and not to its source. The tests cover texts and their language fallback,
 * null input, copying and assigning, and at last a collection that replaces and moves its
 * elements.
 */
#include <gtest/gtest.h>

#include <string>

#include "paramvalue.h"
#include "pal/vectorindex.h"
#include "pmlibparam_client.h"

using tavi::pal::palLanguTexts;
using tavi::pal::vectorIndex;

namespace {

// The default "/opt/default" differs from the values the tests pass, so a read that returned the
// default instead of the value would show.
pmPackageConfParam dirParam(const palLanguTexts& texts) {
  return pmPackageConfParam("INSTDIR", cPMLIB_PARAM_DIR, pmPackageConfParam::cFIXED_OSPROGRAMDIR,
                            cPMLIB_STEP_FINALPARAMS, "/opt/default", false, texts);
}

// What the C client reads through the table of value.
pmTestParamView readInC(const pmPackageParamValue& value, const char* language) {
  // No slot starts with a value the tests expect, so one that the C side leaves unfilled fails the
  // comparison; -1 in particular is neither 0 nor 1 for modifiable.
  pmTestParamView view = {nullptr, nullptr, nullptr, -1, -1, -1};
  pmTestReadParam(value.getCallbackParam(), language, &view);
  return view;
}

pmPackageParamValue valueOf(const char* id, const char* value) {
  return pmPackageParamValue(
      pmPackageConfParam(id, cPMLIB_PARAM_PORT, pmPackageConfParam::cFIXED_NONE,
                         cPMLIB_STEP_INITIALPARAMS, "", true, palLanguTexts()),
      value);
}

}  // namespace

TEST(ParamValue, CClientReadsEverySlotWithTheEngFallback) {
  palLanguTexts texts;
  texts.setText("eng", "Directory");
  // Short and long text are stored under different spellings of the language and must end up in
  // the same entry.
  texts.setLongText("ENG", "Where the tool goes");
  texts.setText("de", "Verzeichnis");
  texts.setLongText("de", "Wohin das Werkzeug kommt");
  pmPackageParamValue value(dirParam(texts), "/opt/tool");

  // "fr" has no texts and null names no language, so both get the eng texts, while "DE" finds
  // those stored under "de".
  struct Case {
    const char* language;
    const char* text;
    const char* longText;
  } cases[] = {{"DE", "Verzeichnis", "Wohin das Werkzeug kommt"},
               {"de", "Verzeichnis", "Wohin das Werkzeug kommt"},
               {"eng", "Directory", "Where the tool goes"},
               {"fr", "Directory", "Where the tool goes"},
               {nullptr, "Directory", "Where the tool goes"}};
  for (const Case& c : cases) {
    pmTestParamView view = readInC(value, c.language);
    const char* name = c.language ? c.language : "(null)";
    EXPECT_STREQ(view.text, c.text) << name;
    EXPECT_STREQ(view.longText, c.longText) << name;
    EXPECT_STREQ(view.value, "/opt/tool") << name;
    EXPECT_EQ(view.type, cPMLIB_PARAM_DIR) << name;
    EXPECT_EQ(view.step, cPMLIB_STEP_FINALPARAMS) << name;
    EXPECT_EQ(view.modifiable, 0) << name;
  }
  // The fixed value type has no slot in the C view, so it is read on the C++ side.
  EXPECT_EQ(value.getFixedValueType(), pmPackageConfParam::cFIXED_OSPROGRAMDIR);
  EXPECT_STREQ(value.getId(), "INSTDIR");
}

TEST(ParamValue, MissingTextsAreEmptyNeverNull) {
  palLanguTexts onlyDe;
  onlyDe.setText("de", "nur deutsch");
  // A null value becomes an empty string; the parameter's default does not take its place.
  pmPackageParamValue noEng(dirParam(onlyDe), nullptr);
  pmTestParamView view = readInC(noEng, "fr");
  ASSERT_NE(view.text, nullptr);
  ASSERT_NE(view.longText, nullptr);
  ASSERT_NE(view.value, nullptr);
  // With neither fr nor eng stored, the result is empty, and the German text is not used as a
  // substitute.
  EXPECT_STREQ(view.text, "");
  EXPECT_STREQ(view.longText, "");
  EXPECT_STREQ(view.value, "");

  // A null language looks for the text stored under the empty language first.
  palLanguTexts withEmpty;
  withEmpty.setText("", "no language");
  withEmpty.setText("eng", "english");
  pmPackageParamValue empty(dirParam(withEmpty), "v");
  EXPECT_STREQ(readInC(empty, nullptr).text, "no language");
  // The text under the empty language is no general fallback: "fr" passes it by and gets eng.
  EXPECT_STREQ(readInC(empty, "fr").text, "english");
}

TEST(ParamValue, IdConstructorAndSetValue) {
  pmPackageParamValue value("PORT", cPMLIB_PARAM_PORT, pmPackageConfParam::cFIXED_OSHOSTNAME,
                            cPMLIB_STEP_INITIALPARAMS);
  pmTestParamView view = readInC(value, "eng");
  EXPECT_STREQ(view.value, "");
  EXPECT_STREQ(view.text, "");
  EXPECT_EQ(view.type, cPMLIB_PARAM_PORT);
  EXPECT_EQ(view.step, cPMLIB_STEP_INITIALPARAMS);
  // This constructor takes no modifiable flag, and the value comes out modifiable.
  EXPECT_EQ(view.modifiable, 1);
  EXPECT_EQ(value.getFixedValueType(), pmPackageConfParam::cFIXED_OSHOSTNAME);

  value.setValue("8443");
  EXPECT_STREQ(readInC(value, "eng").value, "8443");
  // Null clears the value, so "8443" does not survive.
  value.setValue(nullptr);
  EXPECT_STREQ(readInC(value, "eng").value, "");

  pmPackageParamValue unnamed(nullptr, cPMLIB_PARAM_VALUE, pmPackageConfParam::cFIXED_NONE,
                              cPMLIB_STEP_NONE);
  EXPECT_STREQ(unnamed.getId(), "");
}

TEST(ParamValue, TheRecordOfACopyLeadsToTheCopy) {
  pmPackageParamValue src = valueOf("P", "old");
  EXPECT_EQ(pmPackageParamValue::fromCallbackParam(src.getCallbackParam()), &src);
  // The equal address is what lets a bare record pointer from C be turned back into its C++
  // object.
  EXPECT_EQ(static_cast<const void*>(src.getCallbackParam()), static_cast<const void*>(&src));

  pmPackageParamValue copy(src);
  // Changing the copy afterwards shows which object its record reads: one still tied to src would
  // give "old".
  copy.setValue("new");
  EXPECT_EQ(pmPackageParamValue::fromCallbackParam(copy.getCallbackParam()), &copy);
  EXPECT_STREQ(readInC(copy, "eng").value, "new");
  EXPECT_STREQ(readInC(src, "eng").value, "old");

  pmPackageParamValue assigned = valueOf("Q", "other");
  assigned = src;
  assigned.setValue("assigned");
  EXPECT_EQ(pmPackageParamValue::fromCallbackParam(assigned.getCallbackParam()), &assigned);
  EXPECT_STREQ(readInC(assigned, "eng").value, "assigned");
  // The id follows the assignment too, from Q to P, while the record still leads to the assigned
  // object.
  EXPECT_STREQ(assigned.getId(), "P");
  EXPECT_STREQ(readInC(src, "eng").value, "old");

  pmPackageParamValue& alias = src;
  src = alias;
  EXPECT_STREQ(readInC(src, "eng").value, "old");
  EXPECT_STREQ(src.getId(), "P");
}

TEST(ParamValue, CollectionReplacesInPlaceAndRecordsFollowMovedElements) {
  vectorIndex<pmPackageParamValue> values;
  values.add(valueOf("A", "a"));
  values.add(valueOf("B", "b"));
  // Taken before the replacement on purpose: this same pointer is used again afterwards, without
  // asking the element for a new one.
  const pmLibCallbackParam* recordB = values[1].getCallbackParam();

  pmPackageParamValue newB = valueOf("B", "chosen by the user");
  // The id B is already at index 1, so add overwrites that element, returns 1 and leaves the size
  // at 2.
  EXPECT_EQ(values.add(newB), 1u);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].getCallbackParam(), recordB);
  pmTestParamView view = {nullptr, nullptr, nullptr, -1, -1, -1};
  pmTestReadParam(recordB, "eng", &view);
  EXPECT_STREQ(view.value, "chosen by the user");

  // Growing the collection moves the elements; each record must lead to
  // its element's new home, not to the old storage.
  for (int i = 0; i < 64; ++i) {
    // P0 to P63 are all new ids, which makes 66 elements in the end. recordB must not be used from
    // here on, since its element may have moved.
    std::string id = "P" + std::to_string(i);
    values.add(valueOf(id.c_str(), id.c_str()));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(pmPackageParamValue::fromCallbackParam(values[i].getCallbackParam()), &values[i]);
    EXPECT_STREQ(readInC(values[i], "eng").value, values[i].getValueAPI());
  }
  // Lookup by id must also still find the right element after the moves.
  EXPECT_STREQ(readInC(*values.lookup("P63"), "eng").value, "P63");
}
