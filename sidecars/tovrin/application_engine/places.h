#pragma once
// Places as a profile writes them ("Austin, Texas, United States") and as
// location searches list them ("Austin, TX, USA"): which suggestion names
// the same place, and what to type when the whole text finds none.

#include <string>
#include <string_view>
#include <vector>

namespace tovrin::sidecar::application_engine {

// Whether `suggestion` names the place `wanted` names: the same city, and
// the same region or country, each by its name or its code ("TX" for
// Texas, "USA" for United States). Austin in Minnesota is not Austin in
// Texas; a text without a comma names no place here.
bool same_place(std::string_view wanted, std::string_view suggestion);

// The searches to try once the whole text found nothing: the city alone,
// then the city with its region's code and with its region's name.
// Nothing for a text without a comma.
std::vector<std::string> place_searches(std::string_view wanted);

}  // namespace tovrin::sidecar::application_engine
