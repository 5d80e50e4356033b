#include "window/win/WinAccessible.h"

#include <algorithm>
#include <string>

#include "window/win/WinForm.h"

namespace {

// Children: the buttons in keyboard order, then the status, then the bars.
constexpr LONG kStatusChild = WinForm::kCommands + 1;
constexpr LONG kTotalBarChild = WinForm::kCommands + 2;
constexpr LONG kFileBarChild = WinForm::kCommands + 3;
constexpr LONG kChildren = kFileBarChild;

BSTR Bstr(const std::u16string& text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<UINT>(text.size()));
}

std::u16string Percent(const ProgressBarView& bar) {
  const int64_t max = bar.Max();
  const double part = max > 0 ? static_cast<double>(bar.Position()) / static_cast<double>(max) : 0;
  const int percent = static_cast<int>(std::clamp(part, 0.0, 1.0) * 100.0);
  const std::string digits = std::to_string(percent) + "%";
  return std::u16string(digits.begin(), digits.end());
}

class Accessible final : public IAccessible {
 public:
  explicit Accessible(WinForm& form) : form_(&form) {}
  void Disconnect() { form_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: names are read through IAccessible itself.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    *parent = nullptr;
    if (form_ == nullptr) return RPC_E_DISCONNECTED;
    return AccessibleObjectFromWindow(form_->Handle(), static_cast<DWORD>(OBJID_WINDOW),
                                      IID_IDispatch, reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    *count = form_ != nullptr ? kChildren : 0;
    return form_ != nullptr ? S_OK : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override {
    *child = nullptr;
    return S_FALSE;  // every child is a simple element
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    *name = nullptr;
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    if (id == CHILDID_SELF) {
      *name = SysAllocString(L"Quarnel");
    } else if (id <= WinForm::kCommands) {
      *name = Bstr(form_->Buttons()[static_cast<size_t>(id - 1)].name);
    } else if (id == kStatusChild) {
      *name = Bstr(form_->Status().view->Caption());
    } else {
      *name = SysAllocString(id == kTotalBarChild ? L"Total progress" : L"File progress");
    }
    return *name != nullptr ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    *value = nullptr;
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    if (id == kTotalBarChild) *value = Bstr(Percent(*form_->TotalBar().view));
    if (id == kFileBarChild) *value = Bstr(Percent(*form_->FileBar().view));
    return *value != nullptr ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override {
    *text = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    VariantInit(role);
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    role->vt = VT_I4;
    role->lVal = id == CHILDID_SELF            ? ROLE_SYSTEM_CLIENT
                 : id <= WinForm::kCommands ? ROLE_SYSTEM_PUSHBUTTON
                 : id == kStatusChild       ? ROLE_SYSTEM_STATICTEXT
                                            : ROLE_SYSTEM_PROGRESSBAR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    VariantInit(state);
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    state->vt = VT_I4;
    state->lVal = 0;
    if (id >= 1 && id <= WinForm::kCommands) {
      const WinForm::Button& b = form_->Buttons()[static_cast<size_t>(id - 1)];
      if (!b.visible) state->lVal |= STATE_SYSTEM_INVISIBLE;
      state->lVal |= b.view->Enabled() ? STATE_SYSTEM_FOCUSABLE : STATE_SYSTEM_UNAVAILABLE;
    } else if (id == kFileBarChild && !form_->FileBar().view->Visible()) {
      state->lVal |= STATE_SYSTEM_INVISIBLE;
    } else if (id == kStatusChild) {
      state->lVal |= STATE_SYSTEM_READONLY;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* help) override {
    *help = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    *file = nullptr;
    *topic = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* keys) override {
    *keys = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    VariantInit(focus);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    VariantInit(selection);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    *action = nullptr;
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    if (id >= 1 && id <= WinForm::kCommands) *action = SysAllocString(L"Press");
    return *action != nullptr ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* width, LONG* height,
                                        VARIANT child) override {
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    RECT r{};
    if (id == CHILDID_SELF) {
      GetClientRect(form_->Handle(), &r);
    } else if (id <= WinForm::kCommands) {
      const WinForm::Button& b = form_->Buttons()[static_cast<size_t>(id - 1)];
      r = RECT{b.x, b.y, b.x + b.width, b.y + b.height};
    } else {
      const auto place = [&](int px, int py, int w, int h) { r = RECT{px, py, px + w, py + h}; };
      if (id == kStatusChild) place(form_->Status().x, form_->Status().y, form_->Status().width,
                                    form_->Status().height);
      const WinForm::Bar& bar = id == kTotalBarChild ? form_->TotalBar() : form_->FileBar();
      if (id != kStatusChild) place(bar.x, bar.y, bar.width, bar.height);
    }
    MapWindowPoints(form_->Handle(), nullptr, reinterpret_cast<POINT*>(&r), 2);
    *x = r.left;
    *y = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT* end) override {
    VariantInit(end);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
    VariantInit(child);
    if (form_ == nullptr) return RPC_E_DISCONNECTED;
    POINT p{x, y};
    ScreenToClient(form_->Handle(), &p);
    const auto& buttons = form_->Buttons();
    for (size_t i = 0; i < buttons.size(); ++i) {
      const WinForm::Button& b = buttons[i];
      if (b.visible && p.x >= b.x && p.y >= b.y && p.x < b.x + b.width && p.y < b.y + b.height) {
        child->vt = VT_I4;
        child->lVal = static_cast<LONG>(i + 1);
        return S_OK;
      }
    }
    child->vt = VT_I4;
    child->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    if (id < 1 || id > WinForm::kCommands) return DISP_E_MEMBERNOTFOUND;
    const WinForm::Button& b = form_->Buttons()[static_cast<size_t>(id - 1)];
    if (!b.visible || !b.view->Enabled()) return E_FAIL;
    // Pressed once the caller has its answer: a command may end the program.
    PostMessageW(form_->Handle(), WinAccessible::kPressMessage, static_cast<WPARAM>(b.command), 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  HRESULT Check(const VARIANT& child, LONG* id) const {
    if (form_ == nullptr) return RPC_E_DISCONNECTED;
    if (child.vt != VT_I4 || child.lVal < 0 || child.lVal > kChildren) return E_INVALIDARG;
    *id = child.lVal;
    return S_OK;
  }

  LONG refs_ = 1;
  WinForm* form_;
};

}  // namespace

namespace WinAccessible {

IAccessible* Create(WinForm& form) { return new Accessible(form); }

void Disconnect(IAccessible* object) {
  static_cast<Accessible*>(object)->Disconnect();
  object->Release();
}

}  // namespace WinAccessible
