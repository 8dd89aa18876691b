#pragma once
// What command bodies reach besides their arguments: one Services per
// application, owned by the desktop state and handed to every row at call
// time. Rows never keep a reference to a member that set-up fills later; they
// ask for it on each call, so a call that comes before set-up gets a message
// instead of an empty handle.

#include <memory>
#include <string>
#include <string_view>

#include "applications/control_run.h"
#include "applications/managed_browser.h"
#include "common/result.h"
#include "desktop/platform.h"
#include "managed/client.h"
#include "runtime/connector_checks.h"
#include "runtime/runtime_launch.h"
#include "runtime/sidecar.h"
#include "runtime/speech_models.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::desktop {

struct Services {
  // The control runs start with the application's own folders; set-up and
  // tests may point them elsewhere.
  explicit Services(Platform& window_platform);
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The repository, fetched before a command's own arguments: "state not
  // managed ..." while set-up has not opened it.
  Result<repository::Repository*> repository_for(std::string_view command) const;

  Platform& platform;
  std::shared_ptr<repository::Repository> repository;  // set by set-up
  applications::ManagedBrowserProcess browser;
  // The browser steps' folders, the managed browser's host and the limits;
  // a row copies it and adds the repository at call time.
  applications::ControlContext control;
  runtime::RuntimeProcesses runtime;
  runtime::RuntimeHost runtime_host;  // set by set-up: the data folder and the sidecars' folder
  // How outside services are reached: the managed service and the
  // connectors' endpoints (tests trust a private authority).
  managed::ServiceAccess managed_access;
  // Where speech models are downloaded from: the published address, or
  // TOVRIN_SPEECH_MODELS_URL when set (tests serve them on loopback).
  std::string speech_model_source;
  runtime::SpeechModelDownloads speech_downloads;
  // Limit of a local AI client's version check (tests shorten it).
  unsigned version_check_seconds = runtime::kVersionCheckSeconds;
};

}  // namespace tovrin::desktop
