/*
 * Keeps an operation's parameter values per package step and lets a C caller read and change them
 * through a table of function pointers. Each call through the table finds its way back to the
 * owning object and continues in the method of the same purpose. Changes pass one check before
 * they replace a value, and they mark the merged view of all steps as stale. That view is rebuilt
 * only when it is next asked for.
 */
#include "callbackrequest.h"

#include "pmmessage.h"
#include "pmutil.h"


namespace {

pmPackageCallbackRequest* owner(const pmLibCallbackRequest* table) {
  return pmPackageCallbackRequest::fromCallbackRequest(table);
}

extern "C" size_t pmPackageCallbackRequest_sizeAPI(const pmLibCallbackRequest* self,
                                                   pmLibPackageStep step) {
  return self ? owner(self)->sizeAPI(step) : 0;
}

extern "C" pmLibCallbackParam* pmPackageCallbackRequest_getAPI(const pmLibCallbackRequest* self,
                                                               pmLibPackageStep step,
                                                               size_t index) {
  // A null table gives no value here, size 0 in sizeAPI and 0xFFFFFFFF in setAPI, so the owner is
  // looked up only for a real table.
  if (!self) return nullptr;
  pmPackageParamValue* value = owner(self)->getAPI(step, index);
  return value ? value->getCallbackParam() : nullptr;
}

extern "C" uint32_t pmPackageCallbackRequest_setAPI(pmLibCallbackRequest* self,
                                                    pmLibPackageStep step, size_t index,
                                                    const char* text) {
  return self ? owner(self)->setValueAPI(step, index, text) : 0xFFFFFFFFu;
}

}  // namespace

pmPackageCallbackRequest::pmPackageCallbackRequest() {
  m_Record.m_Table.sizeAPI = pmPackageCallbackRequest_sizeAPI;
  m_Record.m_Table.getAPI = pmPackageCallbackRequest_getAPI;
  m_Record.m_Table.setAPI = pmPackageCallbackRequest_setAPI;
  m_Record.m_Owner = this;
}

pmPackageCallbackRequest* pmPackageCallbackRequest::fromCallbackRequest(
    const pmLibCallbackRequest* table) {
  // The cast holds because m_Table is the first member of the standard-layout tRecord, so both
  // share one address. It needs a table that lies inside such a record; a bare copy of the table
  // has no m_Owner behind it.
  return reinterpret_cast<const tRecord*>(table)->m_Owner;
}

const pmPackageCallbackRequest::tValues* pmPackageCallbackRequest::findStep(
    pmLibPackageStep step) const {
  // find, unlike operator[], adds no empty step when a caller asks for one without values.
  auto it = m_Steps.find(static_cast<int>(step));
  return it == m_Steps.end() ? nullptr : &it->second;
}

size_t pmPackageCallbackRequest::sizeAPI(pmLibPackageStep step) const {
  const tValues* values = findStep(step);
  return values ? values->size() : 0;
}

pmPackageParamValue* pmPackageCallbackRequest::getAPI(pmLibPackageStep step, size_t index) const {
  const tValues* values = findStep(step);
  if (!values || index >= values->size()) return nullptr;
  // The caller changes values only through setAPI, which replaces in place.
  return const_cast<pmPackageParamValue*>(&(*values)[index]);
}

unsigned pmPackageCallbackRequest::setValueAPI(pmLibPackageStep step, size_t index,
                                               const char* text) {
  auto it = m_Steps.find(static_cast<int>(step));
  if (it == m_Steps.end() || index >= it->second.size()) return 0xFFFFFFFFu;
  // Every value goes into the entry: one it cannot hold would fail the
  // operation only after the user confirmed it.
  const std::string answer = pmTakenValue(it->second[index].getParamTypeAPI(), text ? text : "");
  const std::string reason = pmUnrecordableReason(answer);
  if (!reason.empty()) {
    if (m_Refusal) m_Refusal(it->second[index], answer, reason);
    return 0xFFFFFFFFu;
  }
  // The copy keeps the parameter's id and type, so only the value text differs when it is added
  // back.
  pmPackageParamValue value(it->second[index]);
  value.setValue(answer.c_str());
  it->second.add(value);  // same id: replaces the element in place
  m_Changed = true;
  return 0;
}

void pmPackageCallbackRequest::takeValues() {
  for (auto& step : m_Steps)
    for (size_t i = 0; i < step.second.size(); ++i) {
      const pmPackageParamValue& value = step.second[i];
      const std::string taken = pmTakenValue(value.getParamTypeAPI(), value.getValueAPI());
      // A value that is already in its taken form is skipped, so a second run changes nothing.
      // With working folder /srv, a folder "data" becomes "/srv/data" and then stays. A refused
      // value keeps its old text and the loop goes on.
      if (taken != value.getValueAPI()) setValueAPI(static_cast<pmLibPackageStep>(step.first), i,
                                                    taken.c_str());
    }
}

void pmPackageCallbackRequest::add(pmLibPackageStep step, const pmPackageParamValue& value) {
  m_Steps[static_cast<int>(step)].add(value);
  m_Changed = true;
}

const pmPackageCallbackRequest::tValues& pmPackageCallbackRequest::getParamValues(
    pmLibPackageStep step) const {
  const tValues* values = findStep(step);
  return values ? *values : m_Empty;
}

const pmPackageCallbackRequest::tValues& pmPackageCallbackRequest::getAllParamValues() const {
  // The result refers to m_All itself, so a reference kept by a caller shows new contents after a
  // change and the next call.
  if (!m_Changed) return m_All;
  m_All.clear();
  for (const auto& step : m_Steps)  // ascending: a later step's value wins
    for (size_t i = 0; i < step.second.size(); ++i) m_All.add(step.second[i]);
  m_Changed = false;
  return m_All;
}

std::string pmTakenValue(pmLibParamType type, const std::string& text) {
  return type == cPMLIB_PARAM_DIR ? pmUtil::absolutePath(text) : text;
}
