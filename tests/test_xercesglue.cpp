/*
 * Checks the conversions between UTF-8 and the parser's UTF-16 text, and the reading of attributes
 * from DOM nodes. The fixture holds the XML platform for the length of a test and sets the C
 * locale, so a conversion that relied on the locale would fail on the non-ASCII texts. Targets are
 * filled beforehand, so that a value replaced, emptied or left alone can be told apart.
 */
#include <gtest/gtest.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMText.hpp>

#include <clocale>

#include "pal/xercesglue.h"
#include "pal/xmlinstance.h"

using namespace tavi::pal;

namespace {

// The system's texts are UTF-8 even where the process runs in the C locale.
class XercesGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.held());
    std::setlocale(LC_ALL, "C");
  }
  // Acquired when the fixture is built and given up when it is destroyed, so the platform is up
  // for every DOM call in a test body.
  xmlPlatformUse platform;
};

std::u16string wide(const char* text) {
  std::u16string out;
  safeTSTRToXMLCH(text, out);
  return out;
}

}  // namespace

TEST_F(XercesGlue, ConvertsUTF8BothWaysWhateverTheLocale) {
  // The last case needs two UTF-16 units, a surrogate pair, for one character that takes four
  // bytes in UTF-8.
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC", u"Grüße 日本"},
      {"\xF0\x9D\x84\x9E clef", u"\U0001D11E clef"},  // outside the 16-bit plane
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wide(c.utf8), c.utf16) << c.utf8;
    std::string back = "old";
    safeXMLCHToTSTR(c.utf16.c_str(), back);
    EXPECT_EQ(back, c.utf8);
  }
}

TEST_F(XercesGlue, EmptyTextEmptiesAndNullOrInvalidKeepsTheOldValue) {
  std::u16string w = u"left over";
  safeTSTRToXMLCH("", w);
  EXPECT_EQ(w, u"");
  w = u"left over";
  safeTSTRToXMLCH(nullptr, w);
  EXPECT_EQ(w, u"left over");
  // The byte C3 opens a two-byte sequence, but "(" cannot continue it. The whole text is refused,
  // so not even the valid start "bad " reaches the target.
  safeTSTRToXMLCH("bad \xC3( utf8", w);
  EXPECT_EQ(w, u"left over");

  std::string n = "left over";
  safeXMLCHToTSTR(u"", n);
  EXPECT_EQ(n, "");
  n = "left over";
  safeXMLCHToTSTR(nullptr, n);
  EXPECT_EQ(n, "left over");
}

TEST_F(XercesGlue, ExtractsAttributesByExactName) {
  xercesc::DOMImplementation* impl =
      xercesc::DOMImplementationRegistry::getDOMImplementation(u"core");
  xercesc::DOMDocument* doc = impl->createDocument();
  xercesc::DOMElement* el = doc->createElement(u"E");
  doc->appendChild(el);
  el->setAttribute(u"ID", u"Grüße 日本");
  el->setAttribute(u"EMPTY", u"");
  xercesc::DOMText* text = doc->createTextNode(u"t");
  el->appendChild(text);

  std::string value = "previous";
  EXPECT_TRUE(xmlExtractAttribute(el, "ID", value));
  EXPECT_EQ(value, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC");
  // An empty attribute must not keep the previous element's value.
  EXPECT_TRUE(xmlExtractAttribute(el, "EMPTY", value));
  EXPECT_EQ(value, "");

  value = "previous";
  EXPECT_FALSE(xmlExtractAttribute(el, "id", value));
  EXPECT_FALSE(xmlExtractAttribute(el, "MISSING", value));
  // A text node has no attributes, so it is answered with false like a missing name or a null
  // argument, and the target keeps its value.
  EXPECT_FALSE(xmlExtractAttribute(text, "ID", value));
  EXPECT_FALSE(xmlExtractAttribute(nullptr, "ID", value));
  EXPECT_FALSE(xmlExtractAttribute(el, nullptr, value));
  EXPECT_EQ(value, "previous");
  // Releasing the document also frees the element and text node it created.
  doc->release();
}
