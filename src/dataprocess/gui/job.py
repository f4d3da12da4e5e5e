"""One run of `dataprocess.run()` on a worker thread.

The worker never touches Tk: it only stores what it has to say in this object (the latest
progress, questions waiting for an answer, the report or the error), and the window's event loop
polls it. Everything here is safe to call from either thread.
"""
import queue
import threading
from typing import Any, Callable, Dict, Optional


class Question:
    """A yes/no question from the worker, waiting for the window's answer."""

    def __init__(self, text: str) -> None:
        self.text = text
        self.answer = False
        self.answered = threading.Event()

    def reply(self, answer: bool) -> None:
        self.answer = bool(answer)
        self.answered.set()


class Job:
    """Runs `runner(function, source, progress=, cancel=, confirm=, **options)` on its own
    thread. `progress` keeps only the latest event: the window shows the current state, not a
    history, so a slow event loop can never fall behind the worker."""

    def __init__(self, runner: Callable[..., Dict[str, Any]], function: str, source: str,
                 options: Dict[str, Any]) -> None:
        self.function = function
        self.source = source
        self.options = options
        self.cancel = threading.Event()
        self.progress: Any = None
        self.report: Optional[Dict[str, Any]] = None
        self.error: Optional[BaseException] = None
        self._questions: "queue.Queue[Question]" = queue.Queue()
        self._runner = runner
        # Not a daemon: an interpreter that exits while a job runs waits for it to clean up.
        self._thread = threading.Thread(target=self._work, name="dataprocess %s" % function)

    def start(self) -> None:
        self._thread.start()

    @property
    def running(self) -> bool:
        return self._thread.is_alive()

    def stop(self) -> None:
        """Asks the run to stop; a question still waiting is answered no."""
        self.cancel.set()
        while True:
            question = self.next_question()
            if question is None:
                break
            question.reply(False)

    def join(self, timeout: Optional[float] = None) -> None:
        self._thread.join(timeout)

    def next_question(self) -> Optional[Question]:
        try:
            return self._questions.get_nowait()
        except queue.Empty:
            return None

    def _work(self) -> None:
        try:
            self.report = self._runner(self.function, self.source, progress=self._on_progress,
                                       cancel=self.cancel, confirm=self._confirm, **self.options)
        except BaseException as error:  # shown by the window; nothing may escape a worker silently
            self.error = error

    def _on_progress(self, event: Any) -> None:
        self.progress = event

    def _confirm(self, text: str) -> bool:
        question = Question(text)
        self._questions.put(question)
        # A cancel (Escape, or the window closing) must not leave the worker waiting for ever.
        while not question.answered.wait(0.05):
            if self.cancel.is_set():
                return False
        return question.answer
