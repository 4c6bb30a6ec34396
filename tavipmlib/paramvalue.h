// A parameter value as the package manager library hands it to a client:
// the declared parameter, its current value and the C table the client
// reads both through.
#ifndef TAVIPM_PARAMVALUE_H
#define TAVIPM_PARAMVALUE_H

#include <string>
#include <type_traits>

#include "packageconf.h"
#include "tavipm/pmlibparam.h"

class pmPackageParamValue {
 public:
  // The C table and the object it belongs to. Standard layout, so a table
  // pointer converts back to its record without guessing at the layout of
  // the whole class.
  struct tRecord {
    pmLibCallbackParam m_Table;
    pmPackageParamValue* m_Owner;
  };
  static_assert(std::is_standard_layout<tRecord>::value, "table must start its record");

  pmPackageParamValue(const char* id, pmLibParamType type,
                      pmPackageConfParam::eFixedValueType fixedValueType, pmLibPackageStep step);
  pmPackageParamValue(const pmPackageConfParam& param, const char* value);
  pmPackageParamValue(const pmPackageParamValue& other);
  pmPackageParamValue& operator=(const pmPackageParamValue& other);
  ~pmPackageParamValue() = default;

  // The table handed to the client; it leads to this object, also after a copy.
  const pmLibCallbackParam* getCallbackParam() const { return &m_Record.m_Table; }
  pmLibCallbackParam* getCallbackParam() { return &m_Record.m_Table; }
  // The object a table of getCallbackParam belongs to.
  static const pmPackageParamValue* fromCallbackParam(const pmLibCallbackParam* param);

  const char* getId() const { return m_Param.getId(); }
  const char* getValueAPI() const { return m_Value.c_str(); }
  void setValue(const char* value);

  const char* getParamTextAPI(const char* language) const;
  const char* getParamLongTextAPI(const char* language) const;
  pmLibParamType getParamTypeAPI() const { return m_Param.getParamType(); }
  pmLibPackageStep getStepAPI() const { return m_Param.getStep(); }
  bool isParamModifyableAPI() const { return m_Param.isModifyable(); }
  pmPackageConfParam::eFixedValueType getFixedValueType() const {
    return m_Param.getFixedValueType();
  }
  const tavi::pal::palLanguTexts& getLanguTexts() const { return m_Param.getLanguTexts(); }

 private:
  void fillRecord();

  tRecord m_Record;  // first, so the table's address is the object's
  pmPackageConfParam m_Param;
  std::string m_Value;
};

#endif  // TAVIPM_PARAMVALUE_H
