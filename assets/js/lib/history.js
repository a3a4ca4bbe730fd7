// Undo and redo over immutable states: each edit pushes the state it left.
export class History {
  constructor(limit = 300) {
    this.limit = limit;
    this.past = [];
    this.future = [];
  }

  // Records `previous` as the state before an edit; the redo list ends.
  record(previous) {
    this.past.push(previous);
    if (this.past.length > this.limit) this.past.shift();
    this.future = [];
  }

  // The state to go back to from `current`, or undefined.
  undo(current) {
    if (!this.past.length) return undefined;
    this.future.push(current);
    return this.past.pop();
  }

  redo(current) {
    if (!this.future.length) return undefined;
    this.past.push(current);
    return this.future.pop();
  }

  clear() {
    this.past = [];
    this.future = [];
  }

  get canUndo() { return this.past.length > 0; }
  get canRedo() { return this.future.length > 0; }
}
