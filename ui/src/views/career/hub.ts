// The Zuze Ruv hub: the report's insights as next actions, and the practice
// lab that turns a skill into a 30-day plan, a mock interview or a drill.
import { errorText } from "../../commands";
import { focusedAssessmentPrefill, mockInterviewPrefill, PRACTICE_LEVELS, PRACTICE_SKILLS, thirtyDayPlan } from "../../logic/hub";
import { moduleOfView, type ModuleSettings } from "../../logic/navigation";
import { reportInsights, unfilteredReport } from "../../logic/reports";
import { button, byId, heading, node, option } from "../../shell/dom";
import { runOperation, showToast } from "../../shell/feedback";
import { invoke } from "../../shell/context";
import { openRecordDialog } from "../../shell/record-dialog";
import { hook, registerView } from "../../shell/registry";
import { activateProduct, currentPlace, showView } from "../../shell/router";
import { loadWorkspace, workspace } from "../../shell/workspace";
import { insightCard } from "./reports";

const ASSESSMENTS = moduleOfView("assess") as ModuleSettings;

// The lab's choices survive redraws.
const lab = { skill: PRACTICE_SKILLS[0] as string, level: "foundation" };

function timezone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}

async function createPlan(create: HTMLButtonElement): Promise<void> {
  const { skill, level } = lab;
  await runOperation({
    ready: () => !create.disabled,
    button: create,
    busy: "Creating…",
    keepBusy: true,
    run: async (invoke) => {
      // One after another: a failure leaves the records saved so far, and says so.
      for (const input of thirtyDayPlan(skill, level, new Date())) await invoke("save_record", { input });
      await loadWorkspace(true);
      showToast(`30-day ${skill} path created`);
      if (currentPlace().view === "view") renderViewHub(byId("module-panel"));
    },
    failed: (error) => `Could not create plan: ${errorText(error)}`,
  });
}

function practiceLab(): HTMLElement {
  const section = node("section", "card practice-lab");
  const skill = node("select", "field");
  skill.append(...PRACTICE_SKILLS.map((value) => option(value, value, value === lab.skill)));
  skill.addEventListener("change", () => (lab.skill = skill.value));
  const level = node("select", "field");
  level.append(...PRACTICE_LEVELS.map(([value, label]) => option(value, label, value === lab.level)));
  level.addEventListener("change", () => (lab.level = level.value));
  const skillLabel = node("label", "field-label");
  skillLabel.append(node("span", "", "Skill to master"), skill);
  const levelLabel = node("label", "field-label");
  levelLabel.append(node("span", "", "Starting level"), level);
  const fields = node("div", "form-grid");
  fields.append(skillLabel, levelLabel);

  const actions = node("div", "card-actions");
  const create = button("Create 30-day plan", "button primary");
  create.disabled = !invoke;
  create.addEventListener("click", () => void createPlan(create));
  const mock = button("Set up AI mock interview", "button");
  mock.addEventListener("click", () => {
    activateProduct("interview");
    const { id: _unsaved, ...prefill } = mockInterviewPrefill(lab.skill, lab.level, new Date(), timezone());
    hook("openInterviewDialog")?.(prefill);
  });
  const drill = button("Add focused assessment", "button");
  drill.addEventListener("click", () => {
    activateProduct("assess");
    openRecordDialog(ASSESSMENTS, focusedAssessmentPrefill(lab.skill, lab.level));
  });
  actions.append(create, mock, drill);
  section.append(node("p", "eyebrow", "PRACTICE LAB"), node("h3", "", "Turn gaps into a 30-day path"), fields, actions);
  section.append(
    node("p", "muted", "Zuze Ruv keeps the learning loop local today. Curated courses and partner subscriptions can later plug into the same skill path without changing the user’s plan or history."),
  );
  return section;
}

function renderViewHub(panel: HTMLElement): void {
  const insights = reportInsights(unfilteredReport(workspace.records.application, workspace.interviews), new Date());
  const cards = node("div", "insight-grid");
  cards.append(...insights.map(insightCard));
  const reports = node("article", "insight");
  const review = button("Review signals →", "button ghost");
  review.addEventListener("click", () => showView("reports", "career"));
  reports.append(node("strong", "", "Open career reports"), node("p", "muted", "Change the date, role, status and source filters behind these recommendations."), review);
  cards.append(reports);
  panel.replaceChildren(heading("EXECUTION & ZEVUDARIVU", "Zuze Ruv", "The clearest next actions across goals, applications, assessments and interviews."), cards, practiceLab());
}

registerView("view", renderViewHub);
