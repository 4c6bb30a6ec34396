/*
 * Lets C clients read a parameter through a table of six function pointers. A client calls a slot
 * with the table itself as argument; fromCallbackParam finds the owning object through the record
 * around the table, and that object answers from m_Param and m_Value. Constructors, the copy
 * constructor and assignment all finish with fillRecord, which ties the table to the object
 * holding it. Moving an object's bytes by any other means would leave m_Owner pointing at the old
 * place.
 */
#include "paramvalue.h"

static_assert(sizeof(pmLibParamType) == 4 && sizeof(pmLibPackageStep) == 4,
              "enumerations cross to C clients as 32-bit values");
// With 8-byte pointers the table is 48 bytes. A seventh slot makes it 56 and stops the build;
// fillRecord must then set that slot too.
static_assert(sizeof(pmLibCallbackParam) == 6 * sizeof(void*), "six slots, nothing else");

// The table's slots: each maps the table back to its object and forwards.
extern "C" {

static const char* pmPackageParamValue_getParamTextAPI(const pmLibCallbackParam* param,
                                                       const char* language) {
  return pmPackageParamValue::fromCallbackParam(param)->getParamTextAPI(language);
}

static const char* pmPackageParamValue_getParamLongTextAPI(const pmLibCallbackParam* param,
                                                           const char* language) {
  return pmPackageParamValue::fromCallbackParam(param)->getParamLongTextAPI(language);
}

// The returned pointer is m_Value's own buffer, so setValue, an assignment to the object or its
// destruction can invalidate it.
static const char* pmPackageParamValue_getParamValueAPI(const pmLibCallbackParam* param) {
  return pmPackageParamValue::fromCallbackParam(param)->getValueAPI();
}

static pmLibParamType pmPackageParamValue_getParamTypeAPI(const pmLibCallbackParam* param) {
  return pmPackageParamValue::fromCallbackParam(param)->getParamTypeAPI();
}

static pmLibPackageStep pmPackageParamValue_getStepAPI(const pmLibCallbackParam* param) {
  return pmPackageParamValue::fromCallbackParam(param)->getStepAPI();
}

static bool pmPackageParamValue_isParamModifyableAPI(const pmLibCallbackParam* param) {
  return pmPackageParamValue::fromCallbackParam(param)->isParamModifyableAPI();
}

}  // extern "C"

// The value starts as an empty string, so getValueAPI returns "" and not null until setValue is
// called.
pmPackageParamValue::pmPackageParamValue(const char* id, pmLibParamType type,
                                         pmPackageConfParam::eFixedValueType fixedValueType,
                                         pmLibPackageStep step)
    : m_Param(id, type, fixedValueType, step, nullptr, true, tavi::pal::palLanguTexts()) {
  fillRecord();
}

// The text is copied into m_Value, which is why setupInstallParams can pass the c_str() of a
// temporary; null becomes "".
pmPackageParamValue::pmPackageParamValue(const pmPackageConfParam& param, const char* value)
    : m_Param(param), m_Value(value ? value : "") {
  fillRecord();
}

// The record is written afresh, never copied: a copied table would lead
// back to the source.
pmPackageParamValue::pmPackageParamValue(const pmPackageParamValue& other)
    : m_Param(other.m_Param), m_Value(other.m_Value) {
  fillRecord();
}

pmPackageParamValue& pmPackageParamValue::operator=(const pmPackageParamValue& other) {
  if (this == &other) return *this;
  m_Param = other.m_Param;
  m_Value = other.m_Value;
  fillRecord();
  return *this;
}

void pmPackageParamValue::fillRecord() {
  m_Record.m_Table.getParamTextAPI = pmPackageParamValue_getParamTextAPI;
  m_Record.m_Table.getParamLongTextAPI = pmPackageParamValue_getParamLongTextAPI;
  m_Record.m_Table.getParamValueAPI = pmPackageParamValue_getParamValueAPI;
  m_Record.m_Table.getParamTypeAPI = pmPackageParamValue_getParamTypeAPI;
  m_Record.m_Table.getStepAPI = pmPackageParamValue_getStepAPI;
  m_Record.m_Table.isParamModifyableAPI = pmPackageParamValue_isParamModifyableAPI;
  // After copying A to B, B's table leads to B and still works once A is destroyed.
  m_Record.m_Owner = this;
}

// Accepts only a table inside a tRecord: a bare pmLibCallbackParam copied by a client has no
// m_Owner behind it.
const pmPackageParamValue* pmPackageParamValue::fromCallbackParam(
    const pmLibCallbackParam* param) {
  // The table is the first member of a standard-layout record, so the two
  // addresses are interconvertible.
  return reinterpret_cast<const tRecord*>(param)->m_Owner;
}

// The table needs no refill, since its slots read m_Value at each call. The configured value in
// m_Param stays as it was.
void pmPackageParamValue::setValue(const char* value) {
  if (value)
    m_Value = value;
  else
    m_Value.clear();
}

const char* pmPackageParamValue::getParamTextAPI(const char* language) const {
  return m_Param.getLanguTexts().getText(language).c_str();
}

const char* pmPackageParamValue::getParamLongTextAPI(const char* language) const {
  return m_Param.getLanguTexts().getLongText(language).c_str();
}
