// On every load: an older profile's resume and cover-letter paths become
// documents of the library, once. Runs inside the load, so overlapping loads
// never write them twice.
import { bootstrapProfileDocumentsPlan, plural } from "../../logic/profile";
import { showToast } from "../../shell/feedback";
import { setLoadPass } from "../../shell/workspace";

setLoadPass("documents", async (lists, command) => {
  const plan = bootstrapProfileDocumentsPlan(lists.candidate_profile, lists.document, new Date());
  if (plan.kind === "none") return;
  const created = [];
  if (plan.kind === "import") {
    for (const document of plan.documents) created.push(await command("save_record", { input: document }));
  }
  const profile = await command("save_record", { input: plan.profile });
  lists.candidate_profile = lists.candidate_profile.map((record) => (record.id === profile.id ? profile : record));
  if (plan.kind === "import") {
    lists.document = created;
    showToast(`${created.length} approved profile document${plural(created.length)} added to the library`);
  }
});
