// The parameter values of one operation, grouped by package step, handed to
// the caller as the C request table.
#ifndef TAVIPM_CALLBACKREQUEST_H
#define TAVIPM_CALLBACKREQUEST_H

#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "pal/vectorindex.h"
#include "paramvalue.h"
#include "tavipm/pmlib.h"

class pmPackageCallbackRequest {
 public:
  using tValues = tavi::pal::vectorIndex<pmPackageParamValue>;

  pmPackageCallbackRequest();
  // The table points back at its own object, so a copy would lead to the
  // original; requests live in one place.
  pmPackageCallbackRequest(const pmPackageCallbackRequest&) = delete;
  pmPackageCallbackRequest& operator=(const pmPackageCallbackRequest&) = delete;

  pmLibCallbackRequest* getCallbackRequest() { return &m_Record.m_Table; }
  // The object a table of getCallbackRequest belongs to.
  static pmPackageCallbackRequest* fromCallbackRequest(const pmLibCallbackRequest* table);

  size_t sizeAPI(pmLibPackageStep step) const;
  pmPackageParamValue* getAPI(pmLibPackageStep step, size_t index) const;
  // 0; 0xFFFFFFFF for a step or index out of range, and for a text an
  // installation entry cannot record, which is refused at its question:
  // the value stays, and the refusal function, when set, is told why. A
  // folder given relative is made absolute against the working folder.
  unsigned setValueAPI(pmLibPackageStep step, size_t index, const char* text);

  // Told (parameter, refused text, reason) when setValueAPI refuses a text.
  using tRefusal = std::function<void(const pmPackageParamValue& param, const std::string& text,
                                      const std::string& reason)>;
  void setRefusal(const tRefusal& refusal) { m_Refusal = refusal; }

  // Takes every value as an answer is taken (pmTakenValue): a default the
  // caller kept, or never asked about, names what a typed one would.
  void takeValues();

  void add(pmLibPackageStep step, const pmPackageParamValue& value);
  const tValues& getParamValues(pmLibPackageStep step) const;
  // Every step merged: the first position of an id, the value of its highest step.
  const tValues& getAllParamValues() const;

 private:
  const tValues* findStep(pmLibPackageStep step) const;

  // The C table and its owner. Standard layout, so a table pointer converts
  // back to its record without guessing at the layout of the whole class.
  struct tRecord {
    pmLibCallbackRequest m_Table;
    pmPackageCallbackRequest* m_Owner;
  };
  static_assert(std::is_standard_layout<tRecord>::value, "table must start its record");

  tRecord m_Record;  // first: the table's address is the object's
  std::map<int, tValues> m_Steps;
  tValues m_Empty;
  mutable tValues m_All;
  mutable bool m_Changed = true;
  tRefusal m_Refusal;
};

// A value text as an operation takes it: a folder given relative (typed,
// kept or never asked) names the folder below the working folder, once, so
// that the summary, every action and the entry name the same folder.
std::string pmTakenValue(pmLibParamType type, const std::string& text);

#endif  // TAVIPM_CALLBACKREQUEST_H
