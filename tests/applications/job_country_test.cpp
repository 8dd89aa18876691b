// The job's country as boards write a location: a country named once in any
// of its usual forms, a US state or Canadian province, a region's code after a
// comma, work-mode words around it; nothing when no country or two are named.

#include "applications/job_country.h"

#include <gtest/gtest.h>

namespace tovrin::applications {
namespace {

TEST(JobCountry, FromTheLocationsBoardsList) {
  const struct {
    const char* location;
    const char* country;
  } cases[] = {
      // A country by name, short form or full stops, in any case.
      {"London, United Kingdom", "United Kingdom"},
      {"London, UK", "United Kingdom"},
      {"Edinburgh, Scotland", "United Kingdom"},
      {"Bengaluru, Karnataka, India", "India"},
      {"Berlin, Germany", "Germany"},
      {"Toronto, Canada", "Canada"},
      {"Austin, Texas, United States", "United States"},
      {"New York, NY, USA", "United States"},
      {"Boston, MA, U.S.", "United States"},
      {"united states of america", "United States"},
      // A state or province by name, or by code after a comma.
      {"San Francisco, CA", "United States"},
      {"Indianapolis, IN", "United States"},
      {"Portland, OR", "United States"},
      {"Austin, Texas", "United States"},
      {"Washington, DC", "United States"},
      {"Winston-Salem, NC", "United States"},
      {"Toronto, ON", "Canada"},
      {"Vancouver, British Columbia", "Canada"},
      // Work-mode words around the place.
      {"Remote - US", "United States"},
      {"Remote – USA", "United States"},
      {"US-Remote", "United States"},
      {"USA (Remote)", "United States"},
      {"Remote, United Kingdom", "United Kingdom"},
      {"Anywhere in the UK", "United Kingdom"},
      {"Hybrid | London, UK", "United Kingdom"},
      // Several places in one country.
      {"San Francisco, CA; New York, NY; Remote (US)", "United States"},
      {"Atlanta, Georgia, United States", "United States"},
      // No country, or more than one: nothing.
      {"", ""},
      {"Remote", ""},
      {"London", ""},
      {"Remote (Europe)", ""},
      {"EMEA", ""},
      {"Remote - CA", ""},
      {"IN", ""},
      {"Tbilisi, Georgia", ""},
      {"Atlanta, Georgia", ""},
      {"San Francisco, CA or London, UK", ""},
      {"Remote - US or Canada", ""},
      {"Toronto, ON / New York, NY", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(job_country(c.location), c.country) << c.location;
}

}  // namespace
}  // namespace tovrin::applications
