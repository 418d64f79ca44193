#include "apartment.hpp"

#include <objbase.h>

namespace wf::fake_webview2 {

HRESULT apartment_refusal() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT hr = ::CoGetApartmentType(&type, &qualifier);
    if (FAILED(hr))
        return CO_E_NOTINITIALIZED;
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA)
        return S_OK;
    if (type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
        return CO_E_NOTINITIALIZED;
    return RPC_E_CHANGED_MODE;
}

} // namespace wf::fake_webview2
