#pragma once
// The function table of the UI engine library ("sciter-osx-64.dylib"), as the
// launcher binds it at run time through the library's exported `SciterAPI`.
// Everything the host window, its event handlers, the DOM helpers and the
// script natives do to the page goes through these members. Texts are UTF-8
// where a member takes `const char *` and UTF-16 where it takes
// `const char16_t *` (surrogate pairs kept as they are).
//
// The layout of this header is ours; the member names are the ones the
// launcher's code calls.
#include <cstdint>

extern "C" {

struct UiWindow;
struct UiNode;
using HWINDOW = UiWindow *;
using HELEMENT = UiNode *;

struct SciterRect
{
  int32_t left, top, right, bottom;
};
struct SciterPoint
{
  int32_t x, y;
};

// DOM call results.
constexpr int32_t SCDOM_OK = 0;
constexpr int32_t SCDOM_INVALID_HWND = 1;
constexpr int32_t SCDOM_INVALID_HANDLE = 2;
constexpr int32_t SCDOM_PASSIVE_HANDLE = 3;
constexpr int32_t SCDOM_INVALID_PARAMETER = 4;
constexpr int32_t SCDOM_OPERATION_FAILED = 5;
constexpr int32_t SCDOM_OK_NOT_HANDLED = -1;

// Window creation flags.
constexpr uint32_t SW_CHILD = 0x1;
constexpr uint32_t SW_TITLEBAR = 0x2;
constexpr uint32_t SW_RESIZEABLE = 0x4;
constexpr uint32_t SW_CONTROLS = 0x10;
constexpr uint32_t SW_MAIN = 0x100;

// Element state bits.
constexpr uint32_t STATE_LINK = 0x1;
constexpr uint32_t STATE_HOVER = 0x2;
constexpr uint32_t STATE_ACTIVE = 0x4;
constexpr uint32_t STATE_FOCUS = 0x8;
constexpr uint32_t STATE_VISITED = 0x10;
constexpr uint32_t STATE_CURRENT = 0x20;
constexpr uint32_t STATE_CHECKED = 0x40;
constexpr uint32_t STATE_DISABLED = 0x80;
constexpr uint32_t STATE_READONLY = 0x100;
constexpr uint32_t STATE_EXPANDED = 0x200;
constexpr uint32_t STATE_COLLAPSED = 0x400;
constexpr uint32_t STATE_INCOMPLETE = 0x800;
constexpr uint32_t STATE_ANIMATING = 0x1000;
constexpr uint32_t STATE_FOCUSABLE = 0x2000;
constexpr uint32_t STATE_ANCHOR = 0x4000;
constexpr uint32_t STATE_SYNTHETIC = 0x8000;
constexpr uint32_t STATE_OWNS_POPUP = 0x10000;
constexpr uint32_t STATE_TABFOCUS = 0x20000;
constexpr uint32_t STATE_EMPTY = 0x40000;
constexpr uint32_t STATE_BUSY = 0x80000;
constexpr uint32_t STATE_PRESSED = 0x4000000;
constexpr uint32_t STATE_POPUP = 0x8000000;

// SciterSetElementHtml modes.
constexpr uint32_t SIH_REPLACE_CONTENT = 0;
constexpr uint32_t SIH_INSERT_AT_START = 1;
constexpr uint32_t SIH_APPEND_AFTER_LAST = 2;
constexpr uint32_t SOH_REPLACE = 3;
constexpr uint32_t SOH_INSERT_BEFORE = 4;
constexpr uint32_t SOH_INSERT_AFTER = 5;

// SciterGetElementLocation areas: one of the origins plus one of the boxes.
constexpr uint32_t ROOT_RELATIVE = 0x01;
constexpr uint32_t SELF_RELATIVE = 0x02;
constexpr uint32_t CONTAINER_RELATIVE = 0x03;
constexpr uint32_t VIEW_RELATIVE = 0x04;
constexpr uint32_t CONTENT_BOX = 0x00;
constexpr uint32_t PADDING_BOX = 0x10;
constexpr uint32_t BORDER_BOX = 0x20;
constexpr uint32_t MARGIN_BOX = 0x30;

// Control types (SciterControlGetType).
constexpr uint32_t CTL_NO = 0;
constexpr uint32_t CTL_UNKNOWN = 1;
constexpr uint32_t CTL_EDIT = 2;
constexpr uint32_t CTL_NUMERIC = 3;
constexpr uint32_t CTL_CLICKABLE = 4;
constexpr uint32_t CTL_BUTTON = 5;
constexpr uint32_t CTL_CHECKBOX = 6;
constexpr uint32_t CTL_RADIO = 7;
constexpr uint32_t CTL_SELECT_SINGLE = 8;
constexpr uint32_t CTL_TEXTAREA = 12;

// Values. A string value owns its UTF-16 copy until ValueClear.
struct SciterValue
{
  uint32_t t;
  uint32_t u;
  uint64_t d;
};
constexpr uint32_t T_UNDEFINED = 0;
constexpr uint32_t T_NULL = 1;
constexpr uint32_t T_BOOL = 2;
constexpr uint32_t T_INT = 3;
constexpr uint32_t T_FLOAT = 4;
constexpr uint32_t T_STRING = 5;
constexpr uint32_t HV_OK = 0;
constexpr uint32_t HV_BAD_PARAMETER = 1;
constexpr uint32_t HV_INCOMPATIBLE_TYPE = 2;

// Event groups a handler subscribes to; the initialisation group (attach,
// detach) always reaches a behaviour.
constexpr uint32_t HANDLE_INITIALIZATION = 0x0000;
constexpr uint32_t HANDLE_MOUSE = 0x0001;
constexpr uint32_t HANDLE_KEY = 0x0002;
constexpr uint32_t HANDLE_FOCUS = 0x0004;
constexpr uint32_t HANDLE_TIMER = 0x0010;
constexpr uint32_t HANDLE_BEHAVIOR_EVENT = 0x0100;
constexpr uint32_t HANDLE_ALL = 0xFFFF;
// Asked of a new behaviour: params point to a uint32_t that it sets to
// its groups; a handler that answers false gets every group.
constexpr uint32_t SUBSCRIPTIONS_REQUEST = 0xFFFFFFFF;

// Event phase flags, or-ed into a code.
constexpr uint32_t SINKING = 0x8000;
constexpr uint32_t HANDLED = 0x10000;

constexpr uint32_t BEHAVIOR_DETACH = 0;
constexpr uint32_t BEHAVIOR_ATTACH = 1;
struct InitializationParams
{
  uint32_t cmd;
};

constexpr uint32_t MOUSE_ENTER = 0;
constexpr uint32_t MOUSE_LEAVE = 1;
constexpr uint32_t MOUSE_MOVE = 2;
constexpr uint32_t MOUSE_UP = 3;
constexpr uint32_t MOUSE_DOWN = 4;
constexpr uint32_t MOUSE_DCLICK = 5;
constexpr uint32_t MOUSE_CLICK = 0xFF;
constexpr uint32_t MAIN_MOUSE_BUTTON = 1;
constexpr uint32_t PROP_MOUSE_BUTTON = 2;
constexpr uint32_t MIDDLE_MOUSE_BUTTON = 4;
struct MouseParams
{
  uint32_t cmd;
  HELEMENT target;
  SciterPoint pos;      // relative to the target's border box
  SciterPoint pos_view; // relative to the view
  uint32_t button_state;
  uint32_t alt_state;
};

constexpr uint32_t KEY_DOWN = 0;
constexpr uint32_t KEY_UP = 1;
constexpr uint32_t KEY_CHAR = 2;
struct KeyParams
{
  uint32_t cmd;
  HELEMENT target;
  uint32_t key_code; // KEY_CHAR: the Unicode code point
  uint32_t alt_state;
};

constexpr uint32_t BUTTON_CLICK = 0;
constexpr uint32_t BUTTON_PRESS = 1;
constexpr uint32_t BUTTON_STATE_CHANGED = 2;
constexpr uint32_t EDIT_VALUE_CHANGING = 3;
constexpr uint32_t EDIT_VALUE_CHANGED = 4;
constexpr uint32_t SELECT_SELECTION_CHANGED = 5;
constexpr uint32_t DOCUMENT_READY = 0xC0;
struct BehaviorEventParams
{
  uint32_t cmd;
  HELEMENT heTarget;
  HELEMENT he;
  uintptr_t reason;
  SciterValue data;
};

struct TimerParams
{
  uintptr_t timerId;
};

// An element procedure: answers true when it handled the event.
using ElementEventProc = bool (*)(void *tag, HELEMENT he, uint32_t evtg, void *prms);

// Host notifications (SciterSetCallback).
constexpr uint32_t SC_LOAD_DATA = 0x01;
constexpr uint32_t SC_DATA_LOADED = 0x02;
constexpr uint32_t SC_ATTACH_BEHAVIOR = 0x04;
// Results of the load-data notification.
constexpr uint32_t LOAD_OK = 0;      // proceed: the host answers now or later with SciterDataReady
constexpr uint32_t LOAD_DISCARD = 1; // the resource is dropped
constexpr uint32_t RT_DATA_HTML = 0;
constexpr uint32_t RT_DATA_IMAGE = 1;
constexpr uint32_t RT_DATA_STYLE = 2;
struct SciterCallbackNotification
{
  uint32_t code;
  HWINDOW hwnd;
};
struct SciterLoadData
{
  uint32_t code;
  HWINDOW hwnd;
  const char16_t *uri;
  // The host may answer in place: bytes stay valid until the callback returns.
  const uint8_t *outData;
  uint32_t outDataSize;
  uint32_t dataType;
  HELEMENT initiator;
};
struct SciterAttachBehavior
{
  uint32_t code;
  HWINDOW hwnd;
  HELEMENT element;
  const char *behaviorName;
  ElementEventProc elementProc; // set by the host
  void *elementTag;             // set by the host
};
using SciterHostCallback = uint32_t (*)(SciterCallbackNotification *pns, void *callbackParam);

using SciterElementCallback = bool (*)(HELEMENT he, void *param); // true stops the walk
using LPCBYTE_RECEIVER = void (*)(const uint8_t *bytes, uint32_t num_bytes, void *param);
using LPCWSTR_RECEIVER = void (*)(const char16_t *str, uint32_t str_length, void *param);

struct SciterApiTable
{
  uint32_t version;

  HWINDOW (*SciterCreateWindow)(uint32_t creationFlags, const SciterRect *frame, void *delegate, void *delegateParam,
    HWINDOW parent);
  void (*SciterSetCallback)(HWINDOW hwnd, SciterHostCallback cb, void *cbParam);
  bool (*SciterLoadHtml)(HWINDOW hwnd, const uint8_t *html, uint32_t htmlSize, const char16_t *baseUrl);
  bool (*SciterDataReady)(HWINDOW hwnd, const char16_t *uri, const uint8_t *data, uint32_t dataLength);
  uint32_t (*SciterGetMinWidth)(HWINDOW hwnd);
  uint32_t (*SciterGetMinHeight)(HWINDOW hwnd, uint32_t width);
  int32_t (*SciterWindowAttachEventHandler)(HWINDOW hwnd, ElementEventProc pep, void *tag, uint32_t subscription);
  int32_t (*SciterWindowDetachEventHandler)(HWINDOW hwnd, ElementEventProc pep, void *tag);

  int32_t (*Sciter_UseElement)(HELEMENT he);
  int32_t (*Sciter_UnuseElement)(HELEMENT he);
  int32_t (*SciterGetRootElement)(HWINDOW hwnd, HELEMENT *phe);
  int32_t (*SciterSelectElements)(HELEMENT he, const char *cssSelectors, SciterElementCallback cb, void *param);

  int32_t (*SciterGetChildrenCount)(HELEMENT he, uint32_t *count);
  int32_t (*SciterGetNthChild)(HELEMENT he, uint32_t n, HELEMENT *phe);
  int32_t (*SciterGetParentElement)(HELEMENT he, HELEMENT *p_parent_he);
  // The tag name, lower case; valid while the element lives.
  int32_t (*SciterGetElementType)(HELEMENT he, const char **p_type);

  int32_t (*SciterGetElementHtmlCB)(HELEMENT he, bool outer, LPCBYTE_RECEIVER rcv, void *rcv_param);
  int32_t (*SciterGetElementTextCB)(HELEMENT he, LPCWSTR_RECEIVER rcv, void *rcv_param);
  int32_t (*SciterSetElementText)(HELEMENT he, const char16_t *utf16, uint32_t length);
  int32_t (*SciterSetElementHtml)(HELEMENT he, const uint8_t *html, uint32_t htmlLength, uint32_t where);

  // A missing attribute or style answers SCDOM_OK_NOT_HANDLED without calling the receiver.
  int32_t (*SciterGetAttributeByNameCB)(HELEMENT he, const char *name, LPCWSTR_RECEIVER rcv, void *rcv_param);
  // A null value removes the attribute.
  int32_t (*SciterSetAttributeByName)(HELEMENT he, const char *name, const char16_t *value);
  int32_t (*SciterGetStyleAttributeCB)(HELEMENT he, const char *name, LPCWSTR_RECEIVER rcv, void *rcv_param);
  // A null or empty value removes the runtime style.
  int32_t (*SciterSetStyleAttribute)(HELEMENT he, const char *name, const char16_t *value);

  int32_t (*SciterGetElementLocation)(HELEMENT he, SciterRect *p_location, uint32_t areas);
  int32_t (*SciterUpdateElement)(HELEMENT he, bool andForceRender);

  int32_t (*SciterGetElementState)(HELEMENT he, uint32_t *pstateBits);
  int32_t (*SciterSetElementState)(HELEMENT he, uint32_t stateBitsToSet, uint32_t stateBitsToClear, bool updateView);

  // A new element stays with the engine until inserted; one never inserted
  // (and not pinned) is freed when the window next pumps.
  int32_t (*SciterCreateElement)(const char *tagname, const char16_t *textOrNull, HELEMENT *phe);
  int32_t (*SciterInsertElement)(HELEMENT he, HELEMENT hparent, uint32_t index);
  int32_t (*SciterDetachElement)(HELEMENT he);

  // milliseconds 0 stops the timer.
  int32_t (*SciterSetTimer)(HELEMENT he, uint32_t milliseconds, uintptr_t timer_id);

  int32_t (*SciterControlGetType)(HELEMENT he, uint32_t *pType);
  int32_t (*SciterGetValue)(HELEMENT he, SciterValue *pval);
  int32_t (*SciterSetValue)(HELEMENT he, const SciterValue *pval);

  uint32_t (*ValueInit)(SciterValue *pval);
  uint32_t (*ValueClear)(SciterValue *pval);
  uint32_t (*ValueStringData)(const SciterValue *pval, const char16_t **pChars, uint32_t *pNumChars);
  uint32_t (*ValueStringDataSet)(SciterValue *pval, const char16_t *chars, uint32_t numChars, uint32_t units);
  uint32_t (*ValueIntData)(const SciterValue *pval, int32_t *pData);
  uint32_t (*ValueIntDataSet)(SciterValue *pval, int32_t data, uint32_t type, uint32_t units);
  uint32_t (*ValueFloatData)(const SciterValue *pval, double *pData);
  uint32_t (*ValueFloatDataSet)(SciterValue *pval, double data, uint32_t type, uint32_t units);

  // The engine's script-side interface. This engine has no script language
  // of its own: the answer is a descriptor with the engine's name only.
  const void *(*TIScriptAPI)();
};

using SciterAPI_ptr = const SciterApiTable *(*)();

// Modifiers of a command key.
constexpr uint32_t UI_MOD_SHIFT = 0x1;
constexpr uint32_t UI_MOD_CONTROL = 0x2;
constexpr uint32_t UI_MOD_ALT = 0x4;
using UiCommandHandler = void (*)(void *param, uint32_t command);

// Window and loop services of the same library: what the launcher's frame,
// title and size helpers and its main loop need of the window.
// The pump's time-out that never ends a wait by itself.
constexpr uint32_t UI_PUMP_NO_TIMEOUT = 0xffffffffu;

struct UiPlatformApi
{
  uint32_t version;
  // 1 when the window is a GTK window on a display, 0 when headless.
  int32_t (*isOnDisplay)(HWINDOW hwnd);
  // Runs everything that is due on the main thread: window events, resource
  // answers queued from other threads, timers. With wait, blocks until at
  // least one thing happened, the window's next timer is due or timeoutMs
  // passed (UI_PUMP_NO_TIMEOUT: no time-out of its own).
  void (*pump)(HWINDOW hwnd, bool wait, uint32_t timeoutMs);
  void (*getClientSize)(HWINDOW hwnd, int32_t *width, int32_t *height);
  int32_t (*getTitleBarHeight)(HWINDOW hwnd);
  void (*getScreenSize)(HWINDOW hwnd, int32_t *width, int32_t *height);
  void (*setWindowFrame)(HWINDOW hwnd, int32_t x, int32_t y, int32_t width, int32_t height);
  void (*setWindowTitle)(HWINDOW hwnd, const char *utf8);
  // The title as last set (UTF-8, valid until the next call).
  const char *(*getWindowTitle)(HWINDOW hwnd);
  // Every request answered or discarded and the page parsed.
  bool (*isDomReady)(HWINDOW hwnd);
  void (*destroyWindow)(HWINDOW hwnd);
  // Frames drawn so far (on a display: by the window system's draw requests).
  uint32_t (*framesPainted)(HWINDOW hwnd);
  // Whether the user asked the window system to close the window (which
  // only hides it: the launcher decides how to end).
  bool (*closeRequested)(HWINDOW hwnd);
  // Any thread: a pump waiting on this window returns at once.
  void (*wake)(HWINDOW hwnd);
  // Shown, de-iconified, raised and given the focus.
  void (*showWindow)(HWINDOW hwnd);
  void (*hideWindow)(HWINDOW hwnd);
  void (*minimizeWindow)(HWINDOW hwnd);
  // Shown (also while minimized), not hidden.
  bool (*isWindowVisible)(HWINDOW hwnd);
  // Command keys (the window's accelerators): a key pressed with exactly
  // these modifiers runs the handler with its command id instead of
  // reaching the page. Keys by their GDK names in lower case ("q", "F5");
  // a second binding of the same key and modifiers replaces the first.
  void (*setCommandHandler)(HWINDOW hwnd, UiCommandHandler handler, void *param);
  bool (*addCommandKey)(HWINDOW hwnd, const char *key, uint32_t modifiers, uint32_t command);
  // A command key that also works while the window is hidden, as a menu
  // key reaches an application whose window is closed. On a display the
  // key is taken from the whole screen while the window is hidden, and only
  // then (other programs do not see it meanwhile); a key another program
  // holds that way stays its own. A hidden window gets no other keys.
  bool (*addHiddenCommandKey)(HWINDOW hwnd, const char *key, uint32_t modifiers, uint32_t command);
};
using UiPlatformAPI_ptr = const UiPlatformApi *(*)();

// Driving a page without a user: clicks, typing and a virtual clock for the
// headless window; dumps and renders for both backends.
struct UiTestApi
{
  uint32_t version;
  // A main-button press, release and click at the centre of the first match.
  bool (*click)(HWINDOW hwnd, const char *selector);
  // A click at view coordinates, as the window's own input would deliver it.
  bool (*clickAt)(HWINDOW hwnd, int32_t x, int32_t y);
  // Key characters into the first match (which gets the focus).
  bool (*typeText)(HWINDOW hwnd, const char *selector, const char *utf8);
  // Moves the headless window's clock forward, firing due timers in order.
  void (*advanceClock)(HWINDOW hwnd, uint32_t milliseconds);
  // The page's state as text: one line per element.
  int32_t (*dump)(HWINDOW hwnd, LPCBYTE_RECEIVER rcv, void *param);
  // Renders the page at the window's client size into a PNG file.
  bool (*renderPng)(HWINDOW hwnd, const char *path);
  // A key press as the window's own input delivers it (name and modifiers
  // as for addCommandKey: "Tab", "ISO_Left_Tab", "Return", "space",
  // "BackSpace", "Left", "a", ...): a command key, a focus move, or the
  // focused element's key. True when something took it.
  bool (*pressKey)(HWINDOW hwnd, const char *key, uint32_t modifiers);
  // What the window system's close button does.
  void (*requestClose)(HWINDOW hwnd);
  // The window's clipboard (the desktop's on a display).
  int32_t (*clipboard)(HWINDOW hwnd, LPCBYTE_RECEIVER rcv, void *param);
  void (*setClipboard)(HWINDOW hwnd, const char *utf8);
  // The pointer moved to view coordinates; the main button pressed or
  // released there.
  void (*mouseMove)(HWINDOW hwnd, int32_t x, int32_t y);
  bool (*mouseButton)(HWINDOW hwnd, int32_t x, int32_t y, bool down);
  // Whether the window is resizable: the page's minimum and maximum content
  // sizes (CSS min-/max-width and -height of its root or body, px) differ.
  // `limits` (4 values, may be null): min width, min height, max width, max
  // height, 0 where the page gives none.
  bool (*sizeLimits)(HWINDOW hwnd, int32_t *limits);
  // The mouse wheel at a view point, `dy` pixels down (negative: up); true
  // when a box scrolled.
  bool (*wheel)(HWINDOW hwnd, int32_t x, int32_t y, int32_t dy);
};
using UiTestAPI_ptr = const UiTestApi *(*)();

} // extern "C"
