// Every view of the page, imported for its effect: each registers itself
// with the shell's registry when its module loads.
import "./applications";
import "./views/activity/activity";
import "./views/campaigns/campaigns";
import "./views/career/connectors";
import "./views/career/dashboard";
import "./views/career/hub";
import "./views/career/reports";
import "./views/career/sync";
import "./views/favourites/favourites";
import "./views/pipeline/pipeline";
import "./views/profile/bootstrap";
import "./views/profile/documents";
import "./views/profile/profile";
import "./views/interviews/private";
import "./views/interviews/rows";
import "./views/interviews/drawer";
import "./views/interviews/speech-models";
import "./views/readiness/assessments";
import "./views/readiness/automations";
import "./views/records/record-list";
import "./views/search/search";
import "./views/settings/assistant";
import "./views/settings/connector-fields";
import "./views/settings/help";
import "./views/settings/settings";
