#pragma once
// The country of a job, from its location as a board lists it: "Remote - US",
// "San Francisco, CA", "London, United Kingdom", "Toronto, ON". A form that
// asks whether the candidate may work "in the country for which you are
// applying" is answered from this, so a location that names no country, or
// names two, gives none: a guess here would answer a legal question.

#include <string>
#include <string_view>

namespace tovrin::applications {

// The country's English name ("United States", "United Kingdom", "India"),
// or "" when the location names no country, or more than one. Read from:
// a country's name or common short form ("USA", "U.S.", "UK"); a US state's
// or Canadian province's name; a state's or province's two-letter code only
// after a comma ("Austin, TX"), where boards write it. Work-mode words
// around a place ("Remote", "Hybrid", "Anywhere in") are passed over.
std::string job_country(std::string_view location);

}  // namespace tovrin::applications
