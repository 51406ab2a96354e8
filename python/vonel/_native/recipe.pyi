"""Type stubs of vonel._native.recipe: recipe runs and replay scripts."""
from __future__ import annotations

from typing import final

from . import Project

def start(project: Project, name: str, parameters: str | None = None) -> int:
    """Opens a recipe block on the project and returns the new recipe id; pair it with `end`. While it is open, every processing run the project records carries its id."""
def end(project: Project, recipe_id: int, status: str, error_message: str | None = None) -> None:
    """Closes a recipe block. `status` must be 'ok' or 'error'; `error_message` is recorded verbatim on 'error'."""
def list_recipes(project: Project) -> list[Recipe]:
    """Lists all recipes in the project, in id order."""
def get(project: Project, name: str) -> Recipe:
    """Fetches a single recipe by name."""
def generate_script(project: Project, recipe_id: int) -> str:
    """Generates a runnable `.py` script from the recipe's linked `processing_run` rows, writes it to `<project>/recipes/<name>.py` (creating the directory if absent) and returns the path."""
def script_path(project: Project, name: str) -> str:
    """The conventional path of a recipe's `.py` script, whether or not the file exists; the file is neither created nor touched."""

@final
class Recipe:
    """Python-side representation of one `recipe_run` row."""
    @property
    def id(self) -> int:
        """Recipe id (primary key in `recipe_run`)."""
    @property
    def name(self) -> str:
        """Human-readable name (UNIQUE per project)."""
    @property
    def vonel_version(self) -> str:
        """Vonel version recorded when `record()` ran."""
    @property
    def parameters(self) -> str | None:
        """Opaque JSON parameters supplied by the caller."""
    @property
    def started_at(self) -> str:
        """ISO 8601 start timestamp."""
    @property
    def completed_at(self) -> str | None:
        """ISO 8601 end timestamp, if the block completed."""
    @property
    def status(self) -> str:
        """`'in_progress'` | `'ok'` | `'error'`."""
    @property
    def error_message(self) -> str | None:
        """On `'error'` status, the exception text."""
