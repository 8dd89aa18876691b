"""The comparison peer of bridge_load: the bridge's four routes written the
ordinary way, with FastAPI on uvicorn (Debian's python3-fastapi and
python3-uvicorn). It keeps the same 5000-event store, numbering and
validation shape, so both servers do the same work per request.

    python3 fastapi_peer.py PORT SCREENSHOT_DIR
"""

import re
import sys
import threading
import uuid
from collections import deque
from datetime import datetime, timezone
from pathlib import Path
from typing import Any, Literal, Optional

import uvicorn
from fastapi import FastAPI, HTTPException, Query
from fastapi.responses import FileResponse
from pydantic import BaseModel, Field

MAX_EVENTS = 5000
SCREENSHOTS = Path(sys.argv[2]) if len(sys.argv) > 2 else Path(".")
NAME = re.compile(r"^[A-Za-z0-9._-]{1,200}\.png$")


class EventInput(BaseModel):
    type: Literal["session", "runner_status", "transcript", "question", "suggestion", "screenshot",
                  "action_request", "action_result", "permission", "error"] = "session"
    session_id: str = Field("default", min_length=1, max_length=200)
    speaker: Literal["candidate", "interviewer", "unknown", "system"] = "system"
    text: str = Field(..., min_length=1, max_length=20000)
    runner_id: Optional[str] = None
    confidence: Optional[float] = Field(None, ge=0, le=1)
    metadata: dict[str, Any] = {}
    occurred_at: Optional[datetime] = None


class SessionInput(BaseModel):
    session_id: str = Field(default_factory=lambda: str(uuid.uuid4()))
    title: str = Field("Interview", min_length=1, max_length=19983)


class Store:
    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.events: deque = deque(maxlen=MAX_EVENTS)
        self.sequence = 0

    def append(self, event: EventInput) -> dict:
        record = event.dict()
        record["occurred_at"] = (event.occurred_at or datetime.now(timezone.utc)).isoformat()
        record["id"] = str(uuid.uuid4())
        with self.lock:
            self.sequence += 1
            record["sequence"] = self.sequence
            self.events.append(record)
        return record

    def after(self, after: int, limit: int) -> dict:
        with self.lock:
            chosen = [event for event in self.events if event["sequence"] > after][:limit]
            return {"api_version": "1", "events": chosen, "latest_sequence": self.sequence}


store = Store()
app = FastAPI(title="Tovrin Bridge")


@app.get("/api/v1/health")
def health() -> dict:
    return {"status": "ok", "api_version": "1", "latest_sequence": store.sequence}


@app.post("/api/v1/sessions")
def sessions(session: SessionInput) -> dict:
    return store.append(EventInput(type="session", session_id=session.session_id, speaker="system",
                                   text="Session started: " + session.title, metadata={"title": session.title}))


@app.post("/api/v1/events")
def post_event(event: EventInput) -> dict:
    return store.append(event)


@app.get("/api/v1/events")
def get_events(after: int = Query(0, ge=0), limit: int = Query(200, ge=1, le=1000)) -> dict:
    return store.after(after, limit)


@app.get("/api/v1/screenshots/{name}")
def screenshot(name: str) -> FileResponse:
    if not NAME.match(name):
        raise HTTPException(400, "Invalid screenshot name")
    path = SCREENSHOTS / name
    if not path.is_file():
        raise HTTPException(404, "Screenshot not found")
    return FileResponse(path, media_type="image/png")


if __name__ == "__main__":
    uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[1]), log_level="info", access_log=True)
