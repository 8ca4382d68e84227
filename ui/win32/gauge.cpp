/*
 * Implements the progress gauge as a window class of its own. The model holds the numbers and
 * tells the setters whether a change needs a repaint; they then invalidate the window, and the
 * later WM_PAINT draws it whole. Procedure finds the TGauge through a pointer that Create passes
 * along and WM_NCCREATE stores in the window, so the object must not move or go away while its
 * window lives.
 */
#include "gauge.h"

#include <string>

namespace pelorin {

namespace {

constexpr wchar_t kClassName[] = L"PelorinGauge";

}  // namespace

void TGauge::Create(HWND parent, HINSTANCE instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &TGauge::Procedure;
  type.hInstance = instance;
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.lpszClassName = kClassName;
  ::RegisterClassExW(&type);  // a second gauge finds it registered
  window_ = ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, instance, this);
}

void TGauge::SetMaxValue(std::int64_t value) {
  if (model_.SetMaxValue(value)) ::InvalidateRect(window_, nullptr, FALSE);
}

void TGauge::SetProgress(std::int64_t value) {
  if (model_.SetProgress(value)) ::InvalidateRect(window_, nullptr, FALSE);
}

LRESULT CALLBACK TGauge::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Until this message has stored the pointer, `gauge` below is null, which is why the cases that
  // use it check first.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* gauge = reinterpret_cast<TGauge*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SETFONT:
      // Only the handle is kept: whoever sent the font must keep it alive while the gauge uses it.
      if (gauge != nullptr) gauge->font_ = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return gauge != nullptr ? reinterpret_cast<LRESULT>(gauge->font_) : 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole, through an off-screen image
    case WM_PAINT:
      if (gauge != nullptr) {
        // Create assigns window_ only when CreateWindowExW returns; setting it here lets Paint
        // work even if it is asked for earlier.
        gauge->window_ = window;
        gauge->Paint();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Drawn off-screen: white, the percentage in black, a black border; then
// the filled part inverted, which turns it black and the text over it white.
void TGauge::Paint() {
  PAINTSTRUCT paint{};
  const HDC screen = ::BeginPaint(window_, &paint);
  RECT area{};
  ::GetClientRect(window_, &area);
  const HDC image = ::CreateCompatibleDC(screen);
  // Made from the screen's context because a new memory context holds a monochrome bitmap, and a
  // bitmap compatible with that would be monochrome too.
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, area.right, area.bottom);
  const HGDIOBJ oldBitmap = ::SelectObject(image, bitmap);
  const HGDIOBJ oldFont = font_ != nullptr ? ::SelectObject(image, font_) : nullptr;

  ::FillRect(image, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  const int percent = model_.PercentDone();
  std::wstring text = std::to_wstring(percent) + L"%";
  ::SetBkMode(image, TRANSPARENT);
  ::SetTextColor(image, RGB(0, 0, 0));
  RECT inner{area.left + 1, area.top + 1, area.right - 1, area.bottom - 1};
  ::DrawTextW(image, text.data(), static_cast<int>(text.size()), &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT filled = inner;
  // Integer division rounds down: in a gauge 309 wide, inner runs from 1 to 308, and 50 percent
  // gives 1 + 307 * 50 / 100 = 154.
  filled.right = inner.left + (inner.right - inner.left) * percent / 100;
  ::InvertRect(image, &filled);
  ::FrameRect(image, &area, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));

  ::BitBlt(screen, 0, 0, area.right, area.bottom, image, 0, 0, SRCCOPY);
  // The old objects go back in first, since a bitmap must not be deleted while selected into a
  // context.
  if (oldFont != nullptr) ::SelectObject(image, oldFont);
  ::SelectObject(image, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(image);
  ::EndPaint(window_, &paint);
}

}  // namespace pelorin
