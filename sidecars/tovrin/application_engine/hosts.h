#pragma once
// The outside services the control program recognises or visits, by host
// name, in one place. The program reaches them only through the user's
// browser (and the public job boards during discovery); tests map these
// names to loopback fixtures with the browser's resolver rules.

#include <string_view>

namespace tovrin::sidecar::application_engine::hosts {

// Web mail, where security codes arrive.
inline constexpr std::string_view kWebMail = "mail.google.com";

// LinkedIn: the registrable domain (a host equal to it or ending with "." and
// it belongs to LinkedIn) and the host of its job pages.
inline constexpr std::string_view kLinkedInDomain = "linkedin.com";
inline constexpr std::string_view kLinkedInWeb = "www.linkedin.com";

// Greenhouse: the classic boards host and the hosted job-board host (whose
// embed page shows a board's form on its own), and the two domains a
// Greenhouse job address ends with.
inline constexpr std::string_view kGreenhouseBoards = "boards.greenhouse.io";
inline constexpr std::string_view kGreenhouseJobBoards = "job-boards.greenhouse.io";
inline constexpr std::string_view kGreenhouseDomains[] = {"greenhouse.io", "greenhouse.com"};

// Lever: the domain its job pages end with.
inline constexpr std::string_view kLeverDomain = "lever.co";

}  // namespace tovrin::sidecar::application_engine::hosts

namespace tovrin::sidecar::application_engine::hosts {

// The public job-board interfaces discovery reads: Greenhouse's boards API
// and Lever's postings API.
inline constexpr std::string_view kGreenhouseApi = "boards-api.greenhouse.io";
inline constexpr std::string_view kLeverApi = "api.lever.co";

}  // namespace tovrin::sidecar::application_engine::hosts
