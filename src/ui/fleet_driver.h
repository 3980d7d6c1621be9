#pragma once
// The fleet on Qt's event loop: the fleet's face made from the settings (and made again when
// a reload changes the fleet's keys), its descriptor watched so that the fleet's bans are
// taken when they come, never on the tick.
#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "fleet/fleet_face.h"
#include "fleet/fleet_settings.h"
#include "guard/guard_engine.h"
#include "platform/host_addresses.h"
#include "settings/settings.h"

class QSocketNotifier;

namespace ui {

class FleetDriver final : public QObject {
  Q_OBJECT
 public:
  // `engine` and `own` must outlive the driver; the fleet's lines go to standard error.
  FleetDriver(guard::GuardEngine& engine, const platform::HostAddresses* own, std::string folder,
              QObject* parent = nullptr);
  ~FleetDriver() override;

  // Runs the fleet the settings ask for: none without Flota or with a fault in its keys
  // (told once); the one running goes on when its keys did not change.
  void Follow(const settings::Settings& loaded);

  // The running fleet's face, or none.
  fleet::FleetFace* Face() const { return face_.get(); }

 private:
  void Stop();

  guard::GuardEngine& engine_;
  const platform::HostAddresses* own_;
  std::string folder_;
  std::optional<fleet::FleetKeys> keys_;  // those last followed
  std::unique_ptr<fleet::FleetFace> face_;
  QSocketNotifier* readable_ = nullptr;
};

}  // namespace ui
