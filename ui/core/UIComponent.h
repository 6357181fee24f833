#pragma once

#include <array>
#include <memory>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <boost/weak_ptr.hpp>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "gfx/Font.h"
#include "gfx/Matrix.h"
#include "gfx/Paint.h"
#include "gfx/Point.h"
#include "gfx/Rect.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/AnchorLayout.h"
#include "ui/core/ChangeSet.h"
#include "ui/core/ComponentStyles.h"
#include "ui/core/Insets.h"
#include "ui/core/PaintCache.h"
#include "ui/core/StyleCollection.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/UIEvents.h"

namespace corvalynth::gfx {
class Canvas;
class Surface;
class Image;
}  // namespace corvalynth::gfx

namespace corvalynth::ui {

class LayerCache;
class UI;

// The base of every widget and screen: a node of a component tree with
// geometry, anchor layout, batched change handling, painting, styles and
// event slots. Always created into a boost::shared_ptr; it owns its
// children, and knows its parent and its UI weakly. Main thread only.
//
// Property rule: a setter (or an owner writing a public member) stores the
// value, calls markChanged with the member's address and repaints; the
// component applies it in propertiesChanged during the next update pass. A
// new component treats every key as changed in its first step.
class UIComponent : public boost::enable_shared_from_raw {
 public:
  // Change keys compared by address.
  static const char* const layoutKey;
  static const char* const boundsKey;
  static const char* const sizeKey;

  UIComponent();
  UIComponent(const UIComponent&) = delete;
  UIComponent& operator=(const UIComponent&) = delete;
  virtual ~UIComponent();

  // --- virtual operations ---
  // Paints the own content between background and border; emits `drawing`.
  virtual void draw(gfx::Canvas& canvas);
  // One served animation frame; emits `frame`.
  virtual void animationFrame();
  // The size this component takes for an available size.
  virtual gfx::Size measure(gfx::Size available);
  // Anchor layout of the children.
  virtual void layoutChildren();
  // Applies a batch of changes: watchers, text caches, style propagation.
  virtual void propertiesChanged(ChangeSet& changes);
  // Called once per update pass after the change cycles.
  virtual void afterUpdate();

  // --- tree and identity ---
  boost::shared_ptr<UIComponent> getParent() const { return parent.lock(); }
  bool hasParent() const { return !parent.expired(); }
  boost::shared_ptr<UI> getUI() const { return ui.lock(); }
  const std::vector<boost::shared_ptr<UIComponent>>& getChildren() const { return children; }

  void addChild(const boost::shared_ptr<UIComponent>& child);
  // Inserts at the index clamped to 0..child count.
  void insertChild(int index, const boost::shared_ptr<UIComponent>& child);
  void removeChild(const boost::shared_ptr<UIComponent>& child);
  void removeFromParent();
  void removeAllChildren();
  void setParent(const boost::shared_ptr<UIComponent>& newParent);
  void setUI(const boost::shared_ptr<UI>& newUi);

  bool isDescendantOf(const UIComponent* other, bool orSelf) const;
  bool isAncestorOf(const boost::shared_ptr<UIComponent>& other, bool orSelf) const;

  // --- geometry ---
  gfx::Point getPosition() const { return position; }
  gfx::Size getSize() const { return size; }
  gfx::Rect getBounds() const;
  void setPosition(gfx::Point p);
  // Takes the size measure() gives for the proposal.
  void setSize(gfx::Size proposed);
  void updateSize(gfx::Size hint) { setSize(hint); }
  gfx::Rect getWindowBounds() const;
  // The paint bounds of the component and its subtree in UI coordinates.
  gfx::Rect getWindowPaintBounds();
  gfx::Point getWindowPosition() const;
  gfx::Point toWindow(gfx::Point p) const;
  gfx::Point fromWindow(gfx::Point p) const;

  // --- visibility ---
  void setVisibility(int value);
  void setVisible(bool visible, bool collapse);
  int getVisibility() const { return visibility; }
  bool isVisible() const { return visibility == Visible; }
  bool isLaidOut() const { return visibility != Collapsed; }
  // Visible here and on every ancestor.
  bool isShowing() const;
  bool isVisibleInTree() const { return isShowing(); }

  // --- scale and text ---
  float getPixelScale() const;
  // Advance width of UTF-32 text as rendered at device resolution.
  float measureText(const gfx::Font& font, const char32_t* text, std::size_t length, gfx::Rect* bounds = nullptr) const;
  float measureText(const gfx::Font& font, const std::wstring& text, gfx::Rect* bounds = nullptr) const;

  // --- layout ---
  gfx::Size getFixedSize() const { return fixedSize; }
  gfx::Size getContentSize() const { return contentSize; }
  gfx::Size getMaxSize() const { return maxSize; }
  gfx::Size getMinSize() const { return minSize; }
  const Insets& getAnchors() const { return anchorLayout.getAnchors(); }
  const Insets& getPadding() const { return padding; }
  gfx::Point getOffset() const { return offset; }
  int getHorizontalSizing() const { return horizontalSizing; }
  int getVerticalSizing() const { return verticalSizing; }

  void setFixedWidth(float width);
  void setFixedHeight(float height);
  void setFixedSize(float width, float height);
  void setFixedSize(gfx::Size s) { setFixedSize(s.width, s.height); }
  void clearFixedWidth() { setFixedWidth(-1); }
  void clearFixedHeight() { setFixedHeight(-1); }
  void clearFixedSize() { setFixedSize(-1, -1); }
  void setContentWidth(float width) { setContentSize(width, contentSize.height); }
  void setContentHeight(float height) { setContentSize(contentSize.width, height); }
  void setContentSize(float width, float height);
  void setContentSize(gfx::Size s) { setContentSize(s.width, s.height); }
  void setMaxWidth(float width) { setMaxSize(width, maxSize.height); }
  void setMaxHeight(float height) { setMaxSize(maxSize.width, height); }
  void setMaxSize(float width, float height);
  void setMinSize(float width, float height);
  void setPaddingTop(float v) { setPadding(Insets{v, padding.right, padding.bottom, padding.left}); }
  void setPaddingRight(float v) { setPadding(Insets{padding.top, v, padding.bottom, padding.left}); }
  void setPaddingBottom(float v) { setPadding(Insets{padding.top, padding.right, v, padding.left}); }
  void setPaddingLeft(float v) { setPadding(Insets{padding.top, padding.right, padding.bottom, v}); }
  void setPadding(float all) { setPadding(Insets{all, all, all, all}); }
  void setPadding(float top, float right, float bottom, float left) { setPadding(Insets{top, right, bottom, left}); }
  void setPadding(const Insets& insets);
  void setOffset(float x, float y) { setOffset(gfx::Point{x, y}); }
  void setOffset(gfx::Point p);
  void setHorizontalSizing(int mode);
  void setVerticalSizing(int mode);
  void setConstrainChildren(bool constrain);
  void setPixelSnapping(int mode) { pixelSnapping = mode; }

  void anchorTop(float d);
  void anchorRight(float d);
  void anchorBottom(float d);
  void anchorLeft(float d);
  void anchorLeftRight(float left, float right);
  void anchorTopLeft(float x, float y);
  void anchorTopLeft(gfx::Point p) { anchorTopLeft(p.x, p.y); }
  void anchorTopRight(float right, float top);
  void anchorBottomRight(float x, float y);
  void anchorAll(float d) { anchorAll(d, d, d, d); }
  void anchorAll(float top, float right, float bottom, float left);

  // Places one child inside the content area from start to end.
  void placeChild(const boost::shared_ptr<UIComponent>& child, gfx::Point start, gfx::Point end);
  // measure() of a zero size; unless natural, a fill axis reports the current size.
  gfx::Size getPreferredSize(bool natural);
  void requestParentLayout();

  // --- change tracking ---
  void markChanged(const void* key);
  bool hasPendingChanges() const { return changes.any(); }
  // The slot fired from propertiesChanged when any of the keys changed; the
  // same key list (in any order) gives the same slot.
  EventSlot<UIComponent&>& watch(const void* key) { return watch({key}); }
  EventSlot<UIComponent&>& watch(std::initializer_list<const void*> keys) {
    return watch(std::vector<const void*>(keys));
  }
  EventSlot<UIComponent&>& watch(std::vector<const void*> keys);
  // The component's step in an update cycle.
  void applyChanges();
  void requestAnimationFrame();
  void serveAnimationFrame();

  // --- painting ---
  void invalidate(bool force = false);
  // As invalidate, over everything the subtree paints (its paint bounds).
  void invalidatePaintArea(bool force = false);
  void repaint();
  void setBackgroundColor(std::uint32_t color);
  void setBorderColor(std::uint32_t color);
  void setBorderWidth(float width);
  void setShadowSize(float shadow);
  void setCornerRadius(float radius);
  void setCached(bool on);
  bool isCached() const { return paintCache.isOn(); }
  // Whether the cached content is held as an image now.
  bool hasCachedImage() const { return paintCache.hasImage(); }
  // Frees the cached image (the UI does so for components far from view);
  // the next paint draws it anew.
  void releaseCachedImage() { paintCache.release(); }
  // Whether the layer (while a layer paint is set) is drawn through an image
  // of the whole subtree that is kept until something in it changes (see
  // LayerCache): for many small components that keep their look while they
  // scroll. Off by default.
  void setLayerCached(bool on);
  bool isLayerCached() const { return layerCache != nullptr; }
  // Whether that image is held now.
  bool hasCachedLayer() const;
  // Frees that image (the UI does so for components out of view).
  void releaseCachedLayer();
  // Paints the layer through its image on a canvas translated to this
  // component, drawing the image first with `drawContent` (the component
  // and its subtree, see LayerCache::paint) when stale. False when there is
  // no layer to cache or no image could be made: then nothing was drawn.
  bool paintLayerThroughCache(gfx::Canvas& canvas, const std::function<void(gfx::Canvas&)>& drawContent);
  void setOverflowMargin(int margin);
  void setLayerPaint(const gfx::Paint& paint);
  void clearLayerPaint();
  // The look of a disabled widget: the component is drawn through its
  // style's disabled colour matrix while `disabled`, plainly otherwise.
  void applyDisabledLook(bool disabled);
  const gfx::Paint& getLayerPaint() const { return layerPaint; }
  bool hasLayerPaint() const { return layerPaintSet; }
  void setTransform(const gfx::Matrix& matrix);
  const gfx::Matrix& getTransform() const { return transform; }
  void setClipChildren(bool clip);
  bool getClipChildren() const { return clipChildren; }
  // ceil(shadowSize) + overflowMargin.
  int getPaintMargin() const;
  // Everything the component and its subtree paint, in its parent's
  // coordinates less its position, after its transform.
  gfx::Rect getPaintBounds();
  gfx::Rect getVisualBounds() { return getPaintBounds(); }
  void markPaintBoundsDirty();
  // Shadow, background, draw(), border.
  void paint(gfx::Canvas& canvas);
  // paint(), or through the cached image when `cached` is on.
  void paintCached(gfx::Canvas& canvas, float pixelScale);
  void paint(gfx::Canvas& canvas, float pixelScale) { paintCached(canvas, pixelScale); }
  gfx::Paint getTextPaint();
  gfx::Font getFont();

  // --- input flags and slots ---
  EventSlot<MouseEvent&>& getMouseEventSlot(int type, int phase) { return inputSlots().mouse[slotIndex(type, phase)]; }
  EventSlot<KeyEvent&>& getKeyEventSlot(int type, int phase) { return inputSlots().key[slotIndex(type, phase)]; }
  EventSlot<FocusEvent&>& getFocusEventSlot(int type, int phase) { return inputSlots().focus[slotIndex(type, phase)]; }
  void setMouseEnabled(bool on) { mouseEnabled = on; }
  bool isMouseEnabled() const { return mouseEnabled; }
  void setChildrenMouseEnabled(bool on) { childrenMouseEnabled = on; }
  bool isChildrenMouseEnabled() const { return childrenMouseEnabled; }
  gfx::Rect getHitRect() const { return gfx::Rect::MakeSize(size); }
  void setFocusable(bool on) { focusable = on; }
  bool isFocusable() const { return focusable; }
  void setFocusScope(bool on) { focusScope = on; }
  bool getFocusScope() const { return focusScope; }
  bool isFocusScope() const { return focusScope; }
  int getTabIndex() const { return tabIndex; }
  void focus();
  void setMetaModeFiltered(bool on) { metaModeFiltered = on; }
  bool isMetaModeFiltered() const { return metaModeFiltered; }

  // The slot of a custom event type, made empty on first use.
  template <typename T>
  EventSlot<T&>& getEventSlot() {
    boost::shared_ptr<void>& slot = customEventSlots[std::type_index(typeid(T))];
    if (!slot) slot = boost::make_shared<EventSlot<T&>>();
    return *static_cast<EventSlot<T&>*>(slot.get());
  }
  // Delivers a custom event from this component up through its ancestors
  // until it is handled.
  template <typename T>
  void sendEvent(T& event) {
    event.target = self();
    for (boost::shared_ptr<UIComponent> node = event.target; node; node = node->getParent()) {
      event.currentTarget = node;
      node->getEventSlot<T>().emit(event);
      if (event.handled) break;
    }
  }

  // --- styles ---
  StyleCollection& getStyles() { return styles.collection(); }
  const StyleCollection& getStyles() const { return styles.collection(); }
  // Sets one style value explicitly; marks it and the styles when it changed.
  template <typename T>
  void setStyle(const typename T::Value& value) {
    if (styles.set<T>(value)) markStyleChanged(styleKey<T>());
  }
  // Merges the collection; when anything changed marks each of its types.
  void setStyles(const StyleCollection& collection);
  // Drops T's link and explicit value so the inherited value applies again.
  template <typename T>
  void resetStyle() {
    if (styles.reset<T>()) markStyleChanged(styleKey<T>());
  }
  bool stylesChanged(const ChangeSet& set) const { return set.contains(styles.changeKey()); }
  // Passes this component's styles on to its children, depth first.
  void propagateStyles();

  // Links the background (border) colour to style T: it follows T's value on
  // this component until set explicitly.
  template <typename T>
  void setBackgroundColor(const StyleLink<T>& link) {
    linkColor<T>(backgroundColor, link.value);
  }
  template <typename T>
  void setBackgroundColor() {
    linkColor<T>(backgroundColor, getStyles().valueOf<T>());
  }
  template <typename T>
  void setBorderColor(const StyleLink<T>& link) {
    linkColor<T>(borderColor, link.value);
  }
  // Makes the own style Target follow the own style Source; a link made
  // before for Target ends.
  template <typename Target, typename Source>
  void setStyle(const StyleLink<Source>& link) {
    auto token = styles.link(styleKey<Target>());
    watch(styleKey<Source>()).connect(token, [this](UIComponent&) { setStyle<Target>(getStyles().valueOf<Source>()); });
    setStyle<Target>(link.value);
  }

  // --- events ---
  // A connection marks the ancestors, so that a move walks only the
  // branches in which something listens.
  class PositionSlot : public EventSlot<UIComponent&> {
   public:
    explicit PositionSlot(UIComponent& component) : component_(component) {}
    void connect(const EventOwner& owner, std::function<void(UIComponent&)> fn) {
      EventSlot<UIComponent&>::connect(owner, std::move(fn));
      component_.notePositionListener();
    }
    template <typename... A>
    void then(A&&... args) {
      EventSlot<UIComponent&>::then(std::forward<A>(args)...);
      component_.notePositionListener();
    }

   private:
    UIComponent& component_;
  };
  PositionSlot positionChanged{*this};
  EventSlot<UIComponent&> sizeChanged;
  EventSlot<UIComponent&> visibilityChanged;
  EventSlot<UIComponent&, boost::shared_ptr<UI>> addedToUI;
  EventSlot<UIComponent&, boost::shared_ptr<UI>> removingFromUI;
  EventSlot<UIComponent&, boost::shared_ptr<UI>> removedFromUI;
  EventSlot<UIComponent&, int, boost::shared_ptr<UIComponent>> childAdded;
  EventSlot<UIComponent&, int, boost::shared_ptr<UIComponent>> childRemoved;
  EventSlot<UIComponent&, gfx::Canvas&> drawing;
  EventSlot<UIComponent&> frame;
  EventSlot<UIComponent&> stylesUpdated;
  EventSlot<UIComponent&>& stylesChangedEvent = stylesUpdated;

  // --- properties (public members, see the property rule) ---
  std::uint32_t backgroundColor = 0;
  std::uint32_t borderColor = 0;
  float borderWidth = 1;
  float shadowSize = 0;
  std::int32_t pixelSnapping = 1;  // 0 none, 1 centred positions, 2 every position
  boost::weak_ptr<UI> ui;
  bool clipChildren = false;
  gfx::Point position;
  gfx::Size size;
  gfx::Size fixedSize{-1, -1};
  gfx::Size contentSize;
  gfx::Size maxSize{FLT_MAX, FLT_MAX};
  gfx::Size minSize;
  Insets padding;
  gfx::Point offset;
  std::int32_t visibility = Visible;
  bool mouseEnabled = true;
  bool childrenMouseEnabled = true;
  bool constrainChildren = false;
  bool focusable = false;
  std::int32_t horizontalSizing = SizingStart;
  std::int32_t verticalSizing = SizingStart;
  gfx::Matrix transform;
  std::array<float, 4> cornerRadii{};  // upper left, upper right, lower right, lower left
  std::int32_t tabIndex = 0;
  bool focusScope = false;
  gfx::Paint layerPaint;
  bool layerPaintSet = false;
  std::int32_t overflowMargin = 0;
  bool metaModeFiltered = true;

 protected:
  // A shared pointer to this component (it must be owned by one).
  boost::shared_ptr<UIComponent> self();
  // Marks a style type and the styles collection.
  void markStyleChanged(const void* typeKey);
  // The same steps as markChanged without scheduling; used by the UI's root.
  void attachAsRoot(const boost::shared_ptr<UI>& owner) { ui = owner; }

 private:
  struct Watcher {
    std::vector<const void*> keys;  // sorted by address
    EventSlot<UIComponent&> slot;
  };

  static std::size_t slotIndex(int type, int phase) { return static_cast<std::size_t>(type * 2 + phase); }
  // Float properties ignore changes of 0.01 or less.
  static bool differs(float a, float b) { return a - b > 0.01f || b - a > 0.01f; }
  static bool differs(gfx::Size a, gfx::Size b) { return differs(a.width, b.width) || differs(a.height, b.height); }
  static bool differs(const Insets& a, const Insets& b) {
    return differs(a.top, b.top) || differs(a.right, b.right) || differs(a.bottom, b.bottom) || differs(a.left, b.left);
  }

  void insertChildAt(std::size_t index, const boost::shared_ptr<UIComponent>& child);
  void notifyRemoving(const boost::shared_ptr<UI>& current);
  void emitPositionChanged();
  // Marks the ancestors: something below them listens to positionChanged.
  void notePositionListener();
  // Collects the listeners below; clears the mark of a branch found silent.
  bool collectPositionListeners(std::vector<boost::shared_ptr<UIComponent>>& found);
  void emitVisibilityChanged();
  void anchorEdges(bool top, bool right, bool bottom, bool left, const Insets& distances);
  void deriveSizingModes();
  void runUpdateLayout();
  void rebuildTextCaches();
  void paintDecorationShadow(gfx::Canvas& canvas);
  void paintThroughCache(gfx::Canvas& canvas, float pixelScale);
  bool inheritStylesFrom(const UIComponent& parentComponent);
  void applyLinkedColor(std::uint32_t& member, std::uint32_t value);
  // Drops the member's style link; a changed value is stored, marked and repainted.
  void setPaintedFloat(float& member, float value);
  // Before the paint margin changes: invalidates the old area and marks the
  // paint bounds dirty up through the ancestors.
  void paintMarginChanging();

  template <typename T>
  void linkColor(std::uint32_t& member, std::uint32_t value) {
    styles.unlink(&member);
    applyLinkedColor(member, value);
    auto token = styles.link(&member);
    std::uint32_t* target = &member;
    watch(styleKey<T>()).connect(token, [this, target](UIComponent&) { applyLinkedColor(*target, getStyles().valueOf<T>()); });
  }

  std::vector<boost::shared_ptr<UIComponent>> children;
  AnchorLayout anchorLayout;
  gfx::Rect paintBounds;
  bool paintBoundsDirty = true;
  PaintCache paintCache;
  std::unique_ptr<LayerCache> layerCache;
  std::list<Watcher> watchers;
  std::list<Watcher> pendingWatchers;
  std::int32_t watcherWalkDepth = 0;
  std::map<std::type_index, boost::shared_ptr<void>> customEventSlots;
  // The input event slots, made when first asked for: most components of a
  // long list never take an input event, and the slots are most of their size.
  struct InputSlots {
    std::array<EventSlot<MouseEvent&>, 16> mouse;
    std::array<EventSlot<KeyEvent&>, 8> key;
    std::array<EventSlot<FocusEvent&>, 4> focus;
  };
  std::unique_ptr<InputSlots> inputSlotsMade;
  InputSlots& inputSlots() {
    if (!inputSlotsMade) inputSlotsMade = std::make_unique<InputSlots>();
    return *inputSlotsMade;
  }
  boost::weak_ptr<UIComponent> parent;
  // The parent as a plain pointer, for the walks up the tree that every
  // invalidation and change makes; only read while `parent` has not expired.
  UIComponent* parentPointer = nullptr;
  UIComponent* liveParent() const { return parent.expired() ? nullptr : parentPointer; }
  // The transform to the window's coordinates (the topmost node contributes
  // neither its position nor its transform) and whether every ancestor is
  // visible, from one walk up the tree; it marks the kept layers above on
  // the way when asked to.
  struct WindowPlace {
    gfx::Matrix toWindow;
    bool transformed = false;
    bool ancestorsVisible = true;
    // A rectangle of that size at the local origin, in window coordinates.
    gfx::Rect bounds(gfx::Size size) const;
  };
  WindowPlace findWindowPlace(bool markLayersAbove) const;
  gfx::Matrix toWindowMatrix(bool& transformed) const;
  // The UI whose pending updates hold this component: further changes need
  // not queue it again (set and cleared by that UI).
  const UI* scheduledIn = nullptr;
  friend class UI;
  // A change of this component's look or place changes the layer images of
  // its ancestors that hold one.
  void markLayersAboveDirty();
  // Frees the images cached in the subtree below: a layer image holds them.
  void releaseCachedImagesBelow();
  ChangeSet changes;
  ComponentStyles styles;
  gfx::Paint textPaintCache;
  bool textPaintDirty = true;
  gfx::Font fontCache;
  bool fontDirty = true;
  bool frameRequested = false;
  bool removalNotified = false;
  // Some descendant may listen to positionChanged; an ancestor of a marked
  // component is marked too.
  bool positionListenerBelow = false;
};

// The first component of the tree under `root`, itself included, depth
// first, that `accept` takes; empty when none does.
boost::shared_ptr<UIComponent> findInTree(const boost::shared_ptr<UIComponent>& root,
                                          const std::function<bool(UIComponent&)>& accept);

}  // namespace corvalynth::ui
