// Initial parameter values of install, update and remove: the configured
// value, or the host fact a fixed-value parameter names.
#include "tavipmlib.h"

namespace {

std::string fixedOrConfigured(taviPMLib& lib, const pmPackageConfParam& param) {
  std::string value, host, domain;
  switch (param.getFixedValueType()) {
    case pmPackageConfParam::cFIXED_OSPROGRAMDIR:
      taviPMLib::determineOSProgramDir(value);
      break;
    case pmPackageConfParam::cFIXED_OSDATADIR:
      taviPMLib::determineOSDataDir(value);
      break;
    case pmPackageConfParam::cFIXED_OSHOSTNAME:
      lib.determineLocalHost(value, domain);
      break;
    case pmPackageConfParam::cFIXED_OSDOMAIN:
      lib.determineLocalHost(host, value);
      break;
    default:
      value = param.getValue();
      break;
  }
  return value;
}

}  // namespace

int taviPMLib::setupInstallParams(pmPackageCallbackRequest& request, const tConfParams& params) {
  // Every value is asked at the first step, whatever step it declares.
  for (size_t i = 0; i < params.size(); ++i)
    request.add(cPMLIB_STEP_INITIALPARAMS,
                pmPackageParamValue(params[i], fixedOrConfigured(*this, params[i]).c_str()));
  return 0;
}

int taviPMLib::setupUpdateParams(tParamValues& values, const tConfParams& newParams,
                                 const tConfParams& installedParams) {
  // An update keeps what the installation chose for a parameter it knew.
  for (size_t i = 0; i < newParams.size(); ++i) {
    const pmPackageConfParam* installed = installedParams.lookup(newParams[i].getId());
    const std::string value = pmTakenValue(
        newParams[i].getParamType(),
        installed ? std::string(installed->getValue()) : fixedOrConfigured(*this, newParams[i]));
    values.add(pmPackageParamValue(newParams[i], value.c_str()));
  }
  return 0;
}

int taviPMLib::setupRemoveParams(tParamValues& values, const tConfParams& params) {
  for (size_t i = 0; i < params.size(); ++i)
    values.add(pmPackageParamValue(params[i], fixedOrConfigured(*this, params[i]).c_str()));
  return 0;
}
