/*
 * Describes the skin-drawn window to screen readers and other accessibility clients, since its
 * controls are not windows the system could describe by itself. One object answers for the window
 * as child 0 and for each control as a numbered child, reading the live state from the form at
 * every call. Clients may hold references longer than the form lives, so Disconnect cuts the link
 * first and later calls that need the form answer RPC_E_DISCONNECTED. Methods that take a child
 * and use it pass it through Check before Control turns it into a skin id.
 */
#include "window/win/WinAccessible.h"

#include <string>
#include <vector>

#include "window/win/WinForm.h"

namespace {

using Skin::ControlId;

// Children: the buttons in keyboard order, then the status and the bars.
std::vector<ControlId> Children() {
  std::vector<ControlId> ids(Skin::FocusOrder().begin(), Skin::FocusOrder().end());
  ids.insert(ids.end(),
             {ControlId::lblStatus, ControlId::total_progress, ControlId::file_progress});
  return ids;
}

// The length is passed along, so the text needs no terminator. The copy belongs to whoever
// receives it, by the usual BSTR rule.
BSTR Bstr(const std::u16string& text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<UINT>(text.size()));
}

// Each char is widened on its own, which is right for ASCII only.
BSTR Bstr(const std::string& ascii) { return Bstr(std::u16string(ascii.begin(), ascii.end())); }

LONG RoleOf(Skin::Role role) {
  switch (role) {
    case Skin::Role::PushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case Skin::Role::ProgressBar:
      return ROLE_SYSTEM_PROGRESSBAR;
    case Skin::Role::StaticText:
      return ROLE_SYSTEM_STATICTEXT;
    case Skin::Role::Pane:
      return ROLE_SYSTEM_PANE;
    case Skin::Role::Graphic:
      return ROLE_SYSTEM_GRAPHIC;
  }
  // Reached only by a value outside the listed roles.
  return ROLE_SYSTEM_CLIENT;
}

class Accessible final : public IAccessible {
 public:
  // The child list is made once, so a child number means the same control for the object's whole
  // life.
  explicit Accessible(WinForm& form) : form_(&form), children_(Children()) {}
  void Disconnect() { form_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      // The pointer handed out counts as a reference, which the caller gives back with Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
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
                                      __uuidof(IDispatch), reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    *count = form_ != nullptr ? static_cast<LONG>(children_.size()) : 0;
    return form_ != nullptr ? S_OK : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override {
    *child = nullptr;
    // S_FALSE with no object tells the client to go on asking this object, using the child's
    // number.
    return S_FALSE;  // every child is a simple element
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    *name = nullptr;
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    // A label's caption goes first, so the status reads as it is shown. The bars have fixed names,
    // and the skin names what is left.
    if (id == CHILDID_SELF) {
      *name = SysAllocString(L"Quarnel");
    } else if (const LabelView* label = form_->Label(Control(id))) {
      *name = Bstr(label->Caption());
    } else if (Control(id) == ControlId::total_progress) {
      *name = SysAllocString(L"Total progress");
    } else if (Control(id) == ControlId::file_progress) {
      *name = SysAllocString(L"File progress");
    } else {
      *name = Bstr(form_->Skin().AccessibleName(Control(id)));
    }
    return *name != nullptr ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    *value = nullptr;
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    // The window itself has no value, and a control with an empty one is answered with S_FALSE.
    if (id != CHILDID_SELF) {
      const std::string text = form_->Skin().AccessibleValue(Control(id));
      if (!text.empty()) *value = Bstr(text);
    }
    return *value != nullptr ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override {
    *text = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    // Set to empty before the check, so the caller gets a valid VARIANT on failure too.
    VariantInit(role);
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    role->vt = VT_I4;
    role->lVal =
        id == CHILDID_SELF ? ROLE_SYSTEM_CLIENT : RoleOf(form_->Skin().AccessibleRole(Control(id)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    VariantInit(state);
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    state->vt = VT_I4;
    state->lVal = 0;
    if (id == CHILDID_SELF) return S_OK;
    const ControlId control = Control(id);
    const Skin::SkinWindow& skin = form_->Skin();
    if (!skin.Visible(control)) state->lVal |= STATE_SYSTEM_INVISIBLE;
    // Only buttons can take the focus. An enabled button holding it reports FOCUSABLE and FOCUSED,
    // a disabled one UNAVAILABLE; other controls are read-only.
    if (skin.AccessibleRole(control) == Skin::Role::PushButton) {
      state->lVal |= skin.Enabled(control) ? STATE_SYSTEM_FOCUSABLE : STATE_SYSTEM_UNAVAILABLE;
      if (skin.Focused() == control) state->lVal |= STATE_SYSTEM_FOCUSED;
    } else {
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
    // Only buttons have an action, matching what accDoDefaultAction accepts.
    if (id != CHILDID_SELF && IsButton(id)) *action = SysAllocString(L"Press");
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
    } else {
      const Skin::Rect b = form_->Skin().Bounds(Control(id));
      const double s = form_->Scale();
      // Edges are scaled rather than the width: at scale 1.5, left 10 and right 110 become 15 and
      // 165, so the width is 150.
      r = RECT{static_cast<LONG>(b.left * s), static_cast<LONG>(b.top * s),
               static_cast<LONG>(b.Right() * s), static_cast<LONG>(b.Bottom() * s)};
    }
    // Two points are mapped, the rectangle's opposite corners, from client to screen positions as
    // the interface demands.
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
    child->vt = VT_I4;
    // The window is the answer unless a button is found under the point.
    child->lVal = CHILDID_SELF;
    const double s = form_->Scale();
    if (const std::optional<ControlId> hit =
            form_->Skin().ButtonAt(static_cast<int>(p.x / s), static_cast<int>(p.y / s))) {
      for (size_t i = 0; i < children_.size(); ++i) {
        // Child numbers start at 1 because 0 is the window: the third entry, index 2, is child 3.
        if (children_[i] == *hit) child->lVal = static_cast<LONG>(i + 1);
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    LONG id = 0;
    if (const HRESULT hr = Check(child, &id); hr != S_OK) return hr;
    if (id == CHILDID_SELF || !IsButton(id)) return DISP_E_MEMBERNOTFOUND;
    const ControlId control = Control(id);
    // The request can come for a button a user could not press now, so hidden and disabled ones
    // are refused.
    if (!form_->Skin().Visible(control) || !form_->Skin().Enabled(control)) return E_FAIL;
    // Pressed once the caller has its answer: a command may end the program.
    PostMessageW(form_->Handle(), WinAccessible::kPressMessage, static_cast<WPARAM>(control), 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Accepts 0 for the window and 1 up to the number of children, given as VT_I4. The id is written
  // only on success, and S_OK also means that form_ is set.
  HRESULT Check(const VARIANT& child, LONG* id) const {
    if (form_ == nullptr) return RPC_E_DISCONNECTED;
    if (child.vt != VT_I4 || child.lVal < 0 || child.lVal > static_cast<LONG>(children_.size()))
      return E_INVALIDARG;
    *id = child.lVal;
    return S_OK;
  }
  // Needs an id from 1 upwards; callers rule out CHILDID_SELF first, as it would index before the
  // list.
  ControlId Control(LONG id) const { return children_[static_cast<size_t>(id - 1)]; }
  bool IsButton(LONG id) const {
    return form_->Skin().AccessibleRole(Control(id)) == Skin::Role::PushButton;
  }

  // Starts at 1 for the creator, whose reference WinAccessible::Disconnect gives back.
  LONG refs_ = 1;
  // Not owned; null once disconnected.
  WinForm* form_;
  std::vector<ControlId> children_;
};

}  // namespace

namespace WinAccessible {

IAccessible* Create(WinForm& form) { return new Accessible(form); }

// Takes only objects made by Create, as the cast is not checked. The link is cut before the
// release because a client's reference may keep the object alive; the caller must not use its
// pointer afterwards.
void Disconnect(IAccessible* object) {
  static_cast<Accessible*>(object)->Disconnect();
  object->Release();
}

}  // namespace WinAccessible
