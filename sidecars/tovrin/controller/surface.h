#pragma once
// Where an application form is: the field scan of one surface and the search
// for the one surface (the page or one of its frames) that holds the form.

#include <optional>
#include <string_view>

#include "sidecars/tovrin/cdp/locator.h"
#include "sidecars/tovrin/cdp/page.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::control {

// The form controls of a page, a frame or an element (a dialog), as
// InspectedField objects in document order, at most 200: one page script
// that changes nothing on the page.
Result<json::Value> form_fields(const cdp::Frame& surface);
Result<json::Value> form_fields(const cdp::Locator& element);

struct Surface {
  cdp::Frame frame;
  json::Value fields;  // the scan of `frame`
};

// The surface with exactly one submit control and the most name and e-mail
// fields, searched until the page and its frames have loaded and stopped
// changing, and once more after clicking an "Apply" control; none when no
// surface qualifies.
std::optional<Surface> application_surface(const cdp::Page& page);

// The same, and when nothing is found on a Greenhouse job address, once more
// on the job's embed page.
std::optional<Surface> application_surface_with_fallback(const cdp::Page& page, std::string_view target_url);

}  // namespace tovrin::control
