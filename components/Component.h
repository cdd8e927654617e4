// Components and their owners: the little of a form or data module that the
// session, database and dataset components need.
//
// A TComponentOwner (a form or a data module) lists the components it holds,
// in the order they joined. It does not own them: a component is owned by
// whoever made it (usually a member of the form or module) and leaves its
// owner when destroyed; an owner that goes first makes its components forget
// it.
//
// Loading: while a form or module sets the properties of its components
// from its stored form, the components are loading. Property setters that
// would act at once (a database's Connected, a dataset's Active, a session's
// Active) only remember the value then; EndLoading applies what was
// remembered, component by component (sessions first, then databases, then
// datasets, each group in the order they joined). A component used without
// an owner may be loaded on its own with its own BeginLoading/EndLoading.
//
// Design mode: a component is in design mode when it or its owner is; the
// program never sets it. What differs in design mode is stated by each
// component.
#pragma once
#include <string>
#include <vector>

namespace tarvelon {

class TComponentOwner;

class TComponent {
 public:
  TComponent() = default;
  // Leaves the owner.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The component's name on its form or module ("dbMain").
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  TComponentOwner* Owner() const { return owner_; }
  // Leaves the current owner and joins owner (nullptr: none). The
  // components already on the new owner may refuse the newcomer (the
  // refusal raises; the component then keeps no owner). A component that
  // joins a loading owner is loading too.
  void SetOwner(TComponentOwner* owner);

  // True while the stored form's properties are being set.
  bool Loading() const { return loading_; }
  // Loads this component alone; EndLoading applies what was remembered
  // (what that raises passes to the caller). EndLoading without
  // BeginLoading does nothing.
  void BeginLoading() { loading_ = true; }
  void EndLoading();

  bool DesignMode() const;
  void SetDesignMode(bool on) { designMode_ = on; }

 protected:
  friend class TComponentOwner;
  // Loading has ended: apply what was remembered. May raise.
  virtual void Loaded() {}
  // Sessions 0, databases 1, datasets 2: the order in which an owner's
  // components are loaded.
  virtual int LoadOrder() const { return 2; }
  // Another component is about to join the owner: raise to refuse it.
  virtual void ValidateJoin(TComponent& newcomer) {}
  // Another component has joined the owner.
  virtual void Joined(TComponent& newcomer) {}

 private:
  std::string name_;
  TComponentOwner* owner_ = nullptr;
  bool loading_ = false;
  bool designMode_ = false;
};

class TComponentOwner {
 public:
  TComponentOwner() = default;
  // The components forget their owner.
  virtual ~TComponentOwner();
  TComponentOwner(const TComponentOwner&) = delete;
  TComponentOwner& operator=(const TComponentOwner&) = delete;

  // component.SetOwner(this).
  void InsertComponent(TComponent& component) { component.SetOwner(this); }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent& Components(int index) const { return *components_.at(static_cast<size_t>(index)); }

  // The stored form is being read: every component (and every one that
  // joins) is loading until EndLoading, which then loads them (see the top).
  // What a component's loading raises passes to the caller after all of
  // them are loaded (the first such failure).
  void BeginLoading();
  void EndLoading();
  bool Loading() const { return loading_; }

  bool DesignMode() const { return designMode_; }
  void SetDesignMode(bool on) { designMode_ = on; }

 private:
  friend class TComponent;
  std::vector<TComponent*> components_;
  bool loading_ = false;
  bool designMode_ = false;
};

}  // namespace tarvelon
