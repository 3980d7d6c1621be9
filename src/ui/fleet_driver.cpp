#include "ui/fleet_driver.h"

#include <QSocketNotifier>
#include <cstdio>
#include <utility>

namespace ui {

FleetDriver::FleetDriver(guard::GuardEngine& engine, const platform::HostAddresses* own, std::string folder,
                         QObject* parent)
    : QObject(parent), engine_(engine), own_(own), folder_(std::move(folder)) {}

FleetDriver::~FleetDriver() { Stop(); }

void FleetDriver::Stop() {
  delete readable_;
  readable_ = nullptr;
  face_.reset();
}

void FleetDriver::Follow(const settings::Settings& loaded) {
  const fleet::FleetKeys keys = fleet::FleetKeysOf(loaded);
  if (keys_ && *keys_ == keys) return;
  keys_ = keys;
  Stop();
  face_ = fleet::FleetFace::Start(engine_, own_, loaded, folder_, stderr);
  if (!face_) return;
  readable_ = new QSocketNotifier(face_->WakeFd(), QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, [this] { face_->Wake(); });
}

}  // namespace ui
